#pragma once

#include <pappl/pappl.h>

#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/core/app_data_folder.h"
#include "app/core/device_uri.h"
#include "app/core/file_picker.h"
#include "app/core/mono_bitmap.h"
#include "app/core/print_settings.h"
#include "app/core/printer_device.h"
#include "app/services/bluetooth/low_energy_client.h"
#include "async/event_loop.h"
#include "async/task.h"

namespace pellora::sim {
class VirtualBluetooth;
}
namespace pellora::engine {
class HeadlessHost;
}
namespace pellora {
class QtLowEnergyClient;
class LabelController;
}  // namespace pellora

namespace pellora::printer {

// What a job prints: a document file (PDF, PNG or JPEG), imported as the window imports a
// dropped file, or labels already made from a raster document.
struct JobDocument {
  std::optional<std::filesystem::path> file;
  std::vector<MonoBitmap> labels;
};

// Runs the printer application's jobs through the program's own pipeline on the event loop:
// import and render through the label controller, then the print run of the window (encoding,
// Bluetooth transport, pacing, acknowledgements, stop after the current write). PAPPL calls
// `print` on its job threads; the work happens on the loop's thread and `print` waits for it.
class LabelJobs {
 public:
  // `stateFolder`: where the jobs' scratch settings and the virtual printers' output go.
  LabelJobs(EventLoop& loop, std::filesystem::path stateFolder);
  ~LabelJobs();
  LabelJobs(const LabelJobs&) = delete;
  LabelJobs& operator=(const LabelJobs&) = delete;

  // Prints `document` for PAPPL job `job` with `settings` and `copies`, on the printer at
  // `address`. Called on a job thread; returns once the job has ended, true when every label
  // was sent. Counts the labels as impressions, stops when the job is cancelled, and gives a
  // failed job its message.
  bool print(pappl_job_t* job, const DeviceAddress& address, JobDocument document,
             PrintSettings settings, int copies);

  // The folder the virtual printer of the PAPPL printer `printerName` writes its labels to:
  // NNN.png (the dots) and NNN.txt (the commands before them), numbered from 001, and for a
  // classic model first-bytes.txt: one line per job, when its first bytes reached the printer
  // (seconds since the epoch).
  std::filesystem::path virtualOutput(const std::string& printerName) const;

 private:
  struct Run;
  Task<void> run(std::shared_ptr<Run> job);
  Task<void> printLabels(Run& job, LabelController& controller);
  PrinterDevice virtualPrinter(const Run& job);
  LowEnergyClient& lowEnergyFor(const DeviceAddress& address);
  void writeVirtualOutput(const Run& job);

  class NoFiles;
  class JobFolder;

  EventLoop& loop_;
  std::filesystem::path state_;
  std::unique_ptr<NoFiles> noFiles_;
  std::unique_ptr<JobFolder> jobFolder_;
  // Loop thread only.
  std::unique_ptr<sim::VirtualBluetooth> virtual_;
  std::unique_ptr<QtLowEnergyClient> lowEnergy_;
  std::unique_ptr<engine::HeadlessHost> classicHost_;
  std::map<std::string, PrinterDevice> virtualPrinters_;
  std::map<std::string, std::size_t> virtualWritten_;
  std::map<std::string, std::size_t> virtualStamped_;
};

}  // namespace pellora::printer
