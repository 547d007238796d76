/*
 * Lends out running helpers, reusing the most recently returned one that fits; ownership moves
 * with the unique_ptr, so dropping one kills and reaps it.
 */
#include "app/services/pdf/pdf_helpers.h"

namespace pellora {

PdfHelperOptions PdfHelperOptions::installed() {
  PdfHelperOptions options;
  options.program = findPdfHelper();
  return options;
}

PdfHelpers::PdfHelpers(PdfHelperOptions options) : options_(std::move(options)) {}

std::unique_ptr<PdfHelperProcess> PdfHelpers::take(std::size_t pixelCapacity) {
  while (!waiting_.empty()) {
    std::unique_ptr<PdfHelperProcess> helper = std::move(waiting_.back());
    waiting_.pop_back();
    if (helper->running() && helper->pixelCapacity() >= pixelCapacity) return helper;
    // Ended between documents, or too small: it is ended and reaped here.
  }
  return start(pixelCapacity);
}

// Touches only options_, unchanged after construction, and the atomic count, never the unlocked
// waiting_; a launch that throws is not counted.
std::unique_ptr<PdfHelperProcess> PdfHelpers::start(std::size_t pixelCapacity) {
  PdfHelperProcess::Launch launch{options_.program, options_.arguments, pixelCapacity,
                                  options_.memoryLimit};
  auto helper = std::make_unique<PdfHelperProcess>(launch);
  ++started_;
  return helper;
}

void PdfHelpers::giveBack(std::unique_ptr<PdfHelperProcess> helper) {
  // With two already waiting, a third stays in the parameter and is destroyed with it, which
  // blocks until its process is reaped.
  if (keep_ && waiting_.size() < kMaxWaiting) waiting_.push_back(std::move(helper));
}

void PdfHelpers::keepBetweenDocuments(bool keep) {
  keep_ = keep;
  if (!keep_) waiting_.clear();
}

}  // namespace pellora
