#include "app/services/pdf/pdf_helpers.h"

namespace pellora {

PdfHelperOptions PdfHelperOptions::installed() {
  PdfHelperOptions options;
  options.program = findPdfHelper();
  return options;
}

PdfHelpers::PdfHelpers(PdfHelperOptions options) : options_(std::move(options)) {}

std::unique_ptr<PdfHelperProcess> PdfHelpers::take(std::size_t pixelCapacity) {
  std::unique_ptr<PdfHelperProcess> helper = std::move(waiting_);
  if (helper && helper->running() && helper->pixelCapacity() >= pixelCapacity) return helper;
  helper.reset();  // ended between documents, or too small: a new one serves
  return start(pixelCapacity);
}

std::unique_ptr<PdfHelperProcess> PdfHelpers::start(std::size_t pixelCapacity) {
  PdfHelperProcess::Launch launch{options_.program, options_.arguments, pixelCapacity,
                                  options_.memoryLimit};
  auto helper = std::make_unique<PdfHelperProcess>(launch);
  ++started_;
  return helper;
}

void PdfHelpers::giveBack(std::unique_ptr<PdfHelperProcess> helper) {
  if (keep_) waiting_ = std::move(helper);
}

void PdfHelpers::keepBetweenDocuments(bool keep) {
  keep_ = keep;
  if (!keep_) waiting_.reset();
}

}  // namespace pellora
