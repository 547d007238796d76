#pragma once

#include <vector>

#include "async/event_loop.h"
#include "async/task.h"
#include "app/core/label_page.h"
#include "app/core/print_settings.h"
#include "app/core/stated_number.h"

namespace pellora {

// Turns one imported file into its label pages: every page of a PDF, or the one picture of an
// image file, each converted on a worker with the settings of the moment. Holds no state.
class LabelRenderer {
 public:
  static constexpr int kMaxPdfPages = 60;
  static constexpr double kDotsPerInch = 203.2;

  explicit LabelRenderer(EventLoop& loop) : loop_(loop) {}

  // Fails with a PrintProblem (limits, no pages, the picture's own problems), with
  // std::invalid_argument for a label size the printer cannot take, or with PdfError for a
  // PDF that cannot be read. A failure ends the whole call: no partial list.
  Task<std::vector<LabelPage>> render(SourceFile source, PrintSettings settings);

 private:
  Task<std::vector<LabelPage>> renderPdf(SourceFile source, PrintSettings settings);
  Task<std::vector<LabelPage>> renderImage(SourceFile source, PrintSettings settings);

  EventLoop& loop_;
};

inline constexpr const char* kTooManyPdfPages = "Choose a PDF with 60 pages or fewer.";
static_assert(statesNumber(kTooManyPdfPages, LabelRenderer::kMaxPdfPages));
inline constexpr const char* kPdfPageTooLarge =
    "This PDF page is too large. Export it as A4 or a label-sized PDF.";
inline constexpr const char* kNoPrintablePages = "This file has no printable pages.";

}  // namespace pellora
