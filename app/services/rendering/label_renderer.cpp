/*
 * Renders one imported file into label pages, choosing the PDF or the image path by the file's
 * first bytes. Pictures are converted on a worker, while the coroutines and the batch state stay
 * on the caller's side. For a PDF, pages opened ahead are claimed first, then the following file
 * is opened, then pages are drawn and converted one after another. The renderer and its open
 * batches share one state, which holds the file list and at most one PDF opened ahead.
 */
#include "app/services/rendering/label_renderer.h"

#include <algorithm>
#include <string_view>
#include <utility>

#include "app/core/print_problem.h"
#include "app/services/pdf/pdf_pages.h"
#include "app/services/rendering/mono_conversion.h"
#include "app/services/rendering/render.h"
#include "async/worker.h"

namespace pellora {

namespace {

// The signature must be at the very first byte; anything else, including a shorter file, is
// treated as an image.
bool isPdf(const std::vector<std::uint8_t>& bytes) {
  static constexpr std::string_view kSignature = "%PDF-";
  return bytes.size() >= kSignature.size() &&
         std::equal(kSignature.begin(), kSignature.end(), bytes.begin());
}

// Both must match, so pages opened ahead under the same id but for other bytes are not handed out.
bool sameSource(const SourceFile& a, const SourceFile& b) {
  return a.id == b.id && a.bytes == b.bytes;
}

}  // namespace

LabelRenderer::Batch::Batch(LabelRenderer& renderer, std::vector<SourceFile> sources)
    : state_(renderer.batch_) {
  if (state_->batches++ == 0) state_->helpers->keepBetweenDocuments(true);
  state_->sources = std::move(sources);
}

LabelRenderer::Batch::~Batch() {
  // Only the last of several overlapping batches tears the shared state down.
  if (--state_->batches > 0) return;
  state_->ahead.reset();
  state_->sources.clear();
  state_->helpers->keepBetweenDocuments(false);
}

LabelRenderer::LabelRenderer(EventLoop& loop, PdfHelperOptions helper)
    : loop_(loop),
      helpers_(std::make_shared<PdfHelpers>(std::move(helper))),
      batch_(std::make_shared<BatchState>(helpers_)) {}

LabelRenderer::~LabelRenderer() = default;

std::unique_ptr<PdfPages> LabelRenderer::pagesOf(const SourceFile& source) {
  // Empties the slot whether or not it matches, so pages opened ahead are used at most once.
  std::optional<BatchState::OpenedAhead> ahead = std::exchange(batch_->ahead, std::nullopt);
  if (ahead && sameSource(ahead->source, source)) return std::move(ahead->pages);
  ahead.reset();  // opened for another file: its helper is ended or kept
  return std::make_unique<PdfPages>(loop_, *source.bytes, kDotsPerInch, kMaxPixels, helpers_);
}

void LabelRenderer::openNext(const SourceFile& source) {
  // Without a batch, no closing batch would drop a PDF opened here.
  if (batch_->batches == 0) return;
  const std::vector<SourceFile>& sources = batch_->sources;
  const auto at = std::find_if(sources.begin(), sources.end(),
                               [&](const SourceFile& s) { return sameSource(s, source); });
  if (at == sources.end() || at + 1 == sources.end()) return;
  const SourceFile& next = *(at + 1);
  // Looks at the immediate successor only: with PDF, image, PDF, the last is not opened until its
  // own turn.
  if (!next.bytes || !isPdf(*next.bytes)) return;
  batch_->ahead.emplace(BatchState::OpenedAhead{
      next, std::make_unique<PdfPages>(loop_, *next.bytes, kDotsPerInch, kMaxPixels, helpers_)});
  batch_->ahead->pages->start();
}

Task<std::vector<LabelPage>> LabelRenderer::render(SourceFile source, PrintSettings settings) {
  if (source.bytes && isPdf(*source.bytes))
    co_return co_await renderPdf(std::move(source), settings);
  co_return co_await renderImage(std::move(source), settings);
}

Task<std::vector<LabelPage>> LabelRenderer::renderImage(SourceFile source, PrintSettings settings) {
  // Named before the await (see docs: g++ 12 and lambdas inside co_await).
  auto convert = [bytes = source.bytes, settings] {
    static const std::vector<std::uint8_t> kEmpty;
    return _render(bytes ? *bytes : kEmpty, settings);
  };
  RenderedLabel label = co_await runOnWorker(loop_, std::move(convert));
  std::vector<LabelPage> pages;
  pages.push_back(LabelPage{source.id + ":0", source.name, std::move(label.bitmap),
                            std::move(label.preview), true});
  co_return pages;
}

Task<std::vector<LabelPage>> LabelRenderer::renderPdf(SourceFile source, PrintSettings settings) {
  // Must come before openNext, which refills the same slot and would discard this file's pages.
  const std::unique_ptr<PdfPages> opened = pagesOf(source);
  PdfPages& document = *opened;
  // The next file's helper draws while this file's pages are converted.
  openNext(source);
  std::vector<LabelPage> pages;
  // Kept until after close(), so success and failure both close the document; pages already
  // converted are then discarded.
  std::exception_ptr failure;
  try {
    for (;;) {
      std::optional<PdfPage> page = co_await document.next();
      if (!page) break;
      // Checked once a further page has arrived, so exactly 60 pages pass and the 61st fails.
      if (pages.size() == kMaxPdfPages) throw PrintProblem(kTooManyPdfPages);
      if (page->picture.isNull()) throw PrintProblem(kPdfPageTooLarge);
      // The rasterised page goes to the conversion as it is: no PNG round trip.
      auto convert = [picture = std::move(page->picture), settings] {
        return renderPicture(picture, settings);
      };
      RenderedLabel label = co_await runOnWorker(loop_, std::move(convert));
      // Ids count from 0 and names from 1: the first page gets ":0" and "1".
      const std::size_t index = pages.size();
      pages.push_back(LabelPage{source.id + ":" + std::to_string(index),
                                source.name + " \u00B7 " + std::to_string(index + 1),
                                std::move(label.bitmap), std::move(label.preview), true});
    }
  } catch (...) {
    failure = std::current_exception();
  }
  document.close();
  if (failure) std::rethrow_exception(failure);
  if (pages.empty()) throw PrintProblem(kNoPrintablePages);
  co_return pages;
}

}  // namespace pellora
