#pragma once

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "app/services/pdf/pdf_helper_process.h"

namespace pellora {

// How the PDF helper program is run.
struct PdfHelperOptions {
  // The helper program (absolute); by default the one installed with the running program.
  std::filesystem::path program;
  std::vector<std::string> arguments;
  // How long the helper may take to open a document, and then to draw each page.
  std::chrono::milliseconds pageTimeLimit{20'000};
  // The helper's address space, in bytes (the engine, its fonts and two pages fit easily).
  std::uint64_t memoryLimit = std::uint64_t{2} << 30;

  // The options the programs use: the installed helper, the limits above.
  static PdfHelperOptions installed();
};

// The PDF helpers of one owner. Starting a helper costs far more than rasterising a label, so
// while the owner keeps helpers between documents (through an import), a helper that finished a
// document in good order waits here and serves the next one. A helper that failed, was ended or
// was busy when its document closed never comes back. take() and giveBack() belong to the event
// loop's thread; start() may be called from any thread.
class PdfHelpers {
 public:
  // Helpers kept waiting at most: one for the document being read and one for the next.
  static constexpr std::size_t kMaxWaiting = 2;

  explicit PdfHelpers(PdfHelperOptions options = PdfHelperOptions::installed());
  PdfHelpers(const PdfHelpers&) = delete;
  PdfHelpers& operator=(const PdfHelpers&) = delete;

  const PdfHelperOptions& options() const { return options_; }

  // A running helper with room for `pixelCapacity` bytes of pixels: a waiting one when one is
  // still running and large enough, else a new one. Throws std::runtime_error when none starts.
  std::unique_ptr<PdfHelperProcess> take(std::size_t pixelCapacity);
  // A new helper, whatever waits. Throws std::runtime_error when it cannot start.
  std::unique_ptr<PdfHelperProcess> start(std::size_t pixelCapacity);
  // Takes back a helper that is idle and in good order: it waits for the next document while
  // helpers are kept, and is ended otherwise.
  void giveBack(std::unique_ptr<PdfHelperProcess> helper);

  // Whether helpers wait between documents. Turning it off ends the waiting helper.
  void keepBetweenDocuments(bool keep);

  // Helpers started so far.
  int started() const { return started_.load(); }

 private:
  PdfHelperOptions options_;
  // At most kMaxWaiting, the last given back at the end.
  std::vector<std::unique_ptr<PdfHelperProcess>> waiting_;
  bool keep_ = false;
  std::atomic<int> started_{0};
};

}  // namespace pellora
