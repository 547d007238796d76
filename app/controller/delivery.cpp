#include "app/controller/delivery.h"

#include <exception>
#include <stdexcept>

#include "app/core/label_encoding.h"
#include "app/core/print_problem.h"

namespace pellora {

Task<void> Delivery::print(std::vector<MonoBitmap> labels, PrintSettings settings,
                           PrinterDevice device, int copies, Progress onProgress) {
  if (running_) throw PrintProblem(kJobAlreadyRunning);
  if (labels.empty() || copies < 1 || copies > kMaxCopies) {
    throw std::invalid_argument("Invalid print job");
  }
  // Every label is checked before the printer is touched; the bytes are made again, with the
  // link's raster mode, just before each one is sent.
  for (const MonoBitmap& label : labels) encodeLabel(label, settings);

  running_ = true;
  cancelled_ = false;
  std::exception_ptr failure;
  try {
    co_await sendAll(labels, settings, device, copies, onProgress);
  } catch (...) {
    failure = std::current_exception();
  }
  try {
    co_await printer_.disconnect();
  } catch (const std::exception&) {
    // The run's outcome is already decided; a printer that is gone cannot be closed twice.
  }
  running_ = false;
  if (failure) std::rethrow_exception(failure);
}

Task<void> Delivery::sendAll(const std::vector<MonoBitmap>& labels, const PrintSettings& settings,
                             const PrinterDevice& device, int copies, const Progress& onProgress) {
  const int total = copies * static_cast<int>(labels.size());
  int sent = 0;
  co_await printer_.connect(device, settings.profile());
  for (int copy = 0; copy < copies; ++copy) {
    for (const MonoBitmap& label : labels) {
      if (cancelled_) throw PrintProblem(kPrintingStopped);
      const bool segmented = printer_.link() != nullptr && printer_.link()->segmented();
      auto isCancelled = [this] { return cancelled_; };
      auto progress = [&onProgress, sent, total](double fraction) {
        onProgress(sent, total, fraction);
      };
      std::vector<std::uint8_t> bytes = encodeLabel(label, settings, segmented);
      co_await printer_.send(std::move(bytes), std::move(isCancelled), std::move(progress));
      ++sent;
      onProgress(sent, total, 0.0);
    }
  }
}

}  // namespace pellora
