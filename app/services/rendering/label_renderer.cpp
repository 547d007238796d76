#include "app/services/rendering/label_renderer.h"

#include <string_view>

#include "app/core/print_problem.h"
#include "app/services/pdf/pdf_pages.h"
#include "app/services/rendering/mono_conversion.h"
#include "app/services/rendering/render.h"
#include "async/worker.h"

namespace pellora {

namespace {

bool isPdf(const std::vector<std::uint8_t>& bytes) {
  static constexpr std::string_view kSignature = "%PDF-";
  return bytes.size() >= kSignature.size() &&
         std::equal(kSignature.begin(), kSignature.end(), bytes.begin());
}

}  // namespace

LabelRenderer::Batch::Batch(LabelRenderer& renderer) : renderer_(renderer) {
  if (renderer_.batches_++ == 0) renderer_.helpers_.keepBetweenDocuments(true);
}

LabelRenderer::Batch::~Batch() {
  if (--renderer_.batches_ == 0) renderer_.helpers_.keepBetweenDocuments(false);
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
  PdfPages document(loop_, *source.bytes, kDotsPerInch, kMaxPixels, helpers_);
  std::vector<LabelPage> pages;
  std::exception_ptr failure;
  try {
    for (;;) {
      std::optional<PdfPage> page = co_await document.next();
      if (!page) break;
      if (pages.size() == kMaxPdfPages) throw PrintProblem(kTooManyPdfPages);
      if (page->picture.isNull()) throw PrintProblem(kPdfPageTooLarge);
      // The rasterised page goes to the conversion as it is: no PNG round trip.
      auto convert = [picture = std::move(page->picture), settings] {
        return renderPicture(picture, settings);
      };
      RenderedLabel label = co_await runOnWorker(loop_, std::move(convert));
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
