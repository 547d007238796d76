#pragma once

#include <functional>
#include <vector>

#include "app/core/mono_bitmap.h"
#include "app/core/print_settings.h"
#include "app/core/printer_device.h"
#include "app/services/bluetooth/bluetooth_printer.h"
#include "async/task.h"

namespace pellora {

// Runs print jobs on the controller's printer transport: checks the job, connects, encodes and
// sends every label of every copy in turn (collated), stops between writes when asked, and
// always disconnects once it has connected. One job at a time.
class Delivery {
 public:
  // (labels completed, labels of the run, share of the current label's bytes written).
  using Progress = std::function<void(int sent, int total, double fraction)>;

  static constexpr int kMaxCopies = 99;

  explicit Delivery(BluetoothPrinter& printer) : printer_(printer) {}
  Delivery(const Delivery&) = delete;
  Delivery& operator=(const Delivery&) = delete;

  bool running() const { return running_; }
  bool cancelled() const { return cancelled_; }

  // Prints `copies` × `labels`: every label once, then again for each further copy. Fails with
  // PrintProblem kJobAlreadyRunning while a job runs, std::invalid_argument "Invalid print job"
  // for no labels or copies outside 1..99, and "Invalid print settings" (before any
  // connection) when a label cannot be encoded with `settings`.
  Task<void> print(std::vector<MonoBitmap> labels, PrintSettings settings, PrinterDevice device,
                   int copies, Progress onProgress);

  // Asks the job in progress to stop before its next write. Returns at once.
  void cancel() { cancelled_ = true; }

 private:
  Task<void> sendAll(const std::vector<MonoBitmap>& labels, const PrintSettings& settings,
                     const PrinterDevice& device, int copies, const Progress& onProgress);

  BluetoothPrinter& printer_;
  bool running_ = false;
  bool cancelled_ = false;
};

inline constexpr const char* kJobAlreadyRunning = "A print job is already running.";

}  // namespace pellora
