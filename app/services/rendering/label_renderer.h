#pragma once

#include <memory>
#include <optional>
#include <vector>

#include "app/core/label_page.h"
#include "app/core/print_settings.h"
#include "app/core/stated_number.h"
#include "app/services/pdf/pdf_helpers.h"
#include "app/services/pdf/pdf_pages.h"
#include "async/event_loop.h"
#include "async/task.h"

namespace pellora {

// Turns one imported file into its label pages: every page of a PDF, or the one picture of an
// image file, each converted on a worker with the settings of the moment. Keeps nothing of the
// files it renders; while a batch is open it keeps the PDF helper process between files.
class LabelRenderer {
 public:
  static constexpr int kMaxPdfPages = 60;
  static constexpr double kDotsPerInch = 203.2;

  // While a batch is open (an import renders all its files in one), the PDFs are rasterised by
  // helper processes kept between files: while one PDF's pages are converted, the next PDF of
  // `sources` (the files the batch renders, in order) is opened and its first page drawn by a
  // second helper. A helper that fails is replaced for the next file. When the last batch
  // closes, the helpers end and a PDF opened ahead is dropped. Without a batch each PDF has a
  // helper of its own.
  struct BatchState;
  class Batch {
   public:
    explicit Batch(LabelRenderer& renderer, std::vector<SourceFile> sources = {});
    ~Batch();
    Batch(const Batch&) = delete;
    Batch& operator=(const Batch&) = delete;

   private:
    // Shared, not borrowed: a suspended import is destroyed with the loop, which may be after
    // the renderer.
    std::shared_ptr<BatchState> state_;
  };

  explicit LabelRenderer(EventLoop& loop, PdfHelperOptions helper = PdfHelperOptions::installed());
  ~LabelRenderer();
  LabelRenderer(const LabelRenderer&) = delete;
  LabelRenderer& operator=(const LabelRenderer&) = delete;

  // PDF helper processes started so far.
  int helpersStarted() const { return helpers_->started(); }

  // Fails with a PrintProblem (limits, no pages, the picture's own problems), with
  // std::invalid_argument for a label size the printer cannot take, or with PdfError for a
  // PDF that cannot be read. A failure ends the whole call: no partial list.
  Task<std::vector<LabelPage>> render(SourceFile source, PrintSettings settings);

 private:
  Task<std::vector<LabelPage>> renderPdf(SourceFile source, PrintSettings settings);
  Task<std::vector<LabelPage>> renderImage(SourceFile source, PrintSettings settings);

  // The pages of `source`: those opened ahead for it, or new ones.
  std::unique_ptr<PdfPages> pagesOf(const SourceFile& source);
  // Opens the PDF that follows `source` in the batch, if there is one.
  void openNext(const SourceFile& source);

  EventLoop& loop_;
  std::shared_ptr<PdfHelpers> helpers_;
  std::shared_ptr<BatchState> batch_;
};

struct LabelRenderer::BatchState {
  struct OpenedAhead {
    SourceFile source;
    std::unique_ptr<PdfPages> pages;
  };

  explicit BatchState(std::shared_ptr<PdfHelpers> pool) : helpers(std::move(pool)) {}

  std::shared_ptr<PdfHelpers> helpers;
  int batches = 0;
  std::vector<SourceFile> sources;
  std::optional<OpenedAhead> ahead;
};

inline constexpr const char* kTooManyPdfPages = "Choose a PDF with 60 pages or fewer.";
static_assert(statesNumber(kTooManyPdfPages, LabelRenderer::kMaxPdfPages));
inline constexpr const char* kPdfPageTooLarge =
    "This PDF page is too large. Export it as A4 or a label-sized PDF.";
inline constexpr const char* kNoPrintablePages = "This file has no printable pages.";

}  // namespace pellora
