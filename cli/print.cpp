#include "cli/print.h"

#include <iostream>
#include <optional>
#include <stdexcept>

#include "app/controller/label_controller.h"
#include "app/services/bluetooth/bluetooth_printer.h"
#include "app/services/printed_label_files.h"
#include "async/qt/qt_event_loop.h"
#include "cli/argument_files.h"
#include "cli/batch_options.h"
#include "cli/command_run.h"
#include "cli/output_folder.h"
#include "cli/printer_route.h"
#include "cli/scratch_folder.h"
#include "cli/stop_signals.h"
#include "cli/usage.h"

namespace pellora::cli {

namespace {

// Imports the batch and prints it on the route's printer, unless a signal has asked to stop
// first. Gives the exit code.
Task<int> printPages(LabelController& controller, const BatchOptions& options, PrinterRoute& route,
                     const StopSignals& stop) {
  co_await controller.updateSettings(options.settings);
  co_await controller.importFiles();
  if (!controller.errorText() && stop.requested()) {
    std::cerr << kPrintingStopped << '\n';
    co_return 1;
  }
  if (!controller.errorText()) {
    controller.setCopies(options.copies);
    co_await route.resolve();
    const PrinterDevice device = *route.device();
    co_await controller.selectDevice(device);
    if (!stop.requested()) co_await controller.printLabels();
  }
  if (controller.errorText()) std::cerr << *controller.errorText() << '\n';
  const int status =
      !controller.errorText() && controller.total() > 0 && controller.sent() == controller.total()
          ? 0
          : 1;
  // Stopped before the printing began: nothing was sent.
  if (stop.requested() && !controller.errorText() && status != 0) {
    std::cerr << kPrintingStopped << '\n';
  }
  co_return status;
}

// What the virtual printer printed, as previews: DIR/NNN.png (the folder was prepared before
// the run), and for a classic model DIR/first-bytes.txt: when the run's first bytes reached the
// printer (seconds since the epoch). On failure tells why on standard error and returns false.
bool writePrinted(EventLoop& loop, PrinterRoute& route, const std::filesystem::path& folder) {
  const auto* printed = route.printed();
  if (printed == nullptr) return true;
  PrintedLabelFiles files(folder, "", writeNewFile);
  while (const auto label = files.writeNext(*printed)) {
    if (!label->failure.empty()) {
      std::cerr << label->failure << '\n';
      return false;
    }
  }
  std::string lines;
  for (const TimePoint at : route.firstBytes()) lines += sim::firstBytesLine(loop, at);
  if (lines.empty()) return true;
  try {
    writeNewFile(folder / "first-bytes.txt",
                 std::span(reinterpret_cast<const std::uint8_t*>(lines.data()), lines.size()));
  } catch (const std::exception& error) {
    std::cerr << error.what() << '\n';
    return false;
  }
  return true;
}

}  // namespace

int printBatch(const std::vector<std::string>& args) {
  BatchOptions options;
  if (const auto error = readBatchOptions(args, BatchCommand::print, options)) {
    return wrongUse(*error);
  }
  QtEventLoop loop;
  std::optional<PrinterRoute> route;
  try {
    route.emplace(loop, PrinterRoute::Options{.profile = options.settings.profile(),
                                              .printer = options.printer,
                                              .optionsForModel = true});
  } catch (const std::invalid_argument& error) {
    return wrongUse(error.what());
  }
  // Checked and cleared before anything is imported or sent.
  if (!options.printed.empty()) {
    try {
      prepareOutputFolder(options.printed, "png");
      // An earlier run's first-bytes.txt goes with its labels (a link as a link).
      std::filesystem::remove(options.printed / "first-bytes.txt");
    } catch (const std::exception& error) {
      std::cerr << error.what() << '\n';
      return 1;
    }
  }
  ScratchFolder folder;
  ArgumentFiles files(options.files);
  LabelController controller(loop, folder, files, route->lowEnergy());
  // A signal stops the run as the stop button does; one that comes before the printing has
  // started keeps it from starting.
  StopSignals stop([&controller] {
    if (controller.printing()) controller.cancel();
  });
  stop.removeOnAbruptExit({folder.path() / "preferences.json"}, {folder.path()});
  std::optional<std::string> shown;
  const Subscription showing = controller.addListener([&] {
    const auto& status = controller.statusText();
    if (status && status != shown) std::cout << *status << std::endl;
    shown = status;
  });
  CommandRun run(loop);
  int status = run.run([&] { return printPages(controller, options, *route, stop); });
  if (!options.printed.empty() && !writePrinted(loop, *route, options.printed)) {
    std::cerr << "Cannot write the printed labels to " << options.printed.string() << '\n';
    status = 1;
  }
  return status;
}

}  // namespace pellora::cli
