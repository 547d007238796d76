// A 4 × 6 in label printed end to end — controller, Delivery, BluetoothPrinter, the Kelvaro
// client, the plug-in's shared library on simulated Bluetooth — to a virtual printer that
// acknowledges every frame after 1 ms, on the real Qt event loop and clock. The bound is what
// the acknowledgements alone allow: one frame per millisecond.
#include <benchmark/benchmark.h>

#include <QCoreApplication>
#include <QGuiApplication>
#include <chrono>
#include <filesystem>

#include "app/controller/label_controller.h"
#include "async/qt/qt_event_loop.h"
#include "async/spawn.h"
#include "sim/rig/virtual_bluetooth.h"

namespace pellora {
namespace {

using Clock = std::chrono::steady_clock;

// Gives an empty list: the controller takes a picker, but the label here comes from
// addTestLabel(), not from an import.
class NoFiles final : public FilePicker {
 public:
  Task<std::vector<PickedFile>> pickFiles(std::vector<std::string>) override {
    co_return std::vector<PickedFile>();
  }
};

void BM_PrintLabelsToAOneMillisecondPrinter(benchmark::State& state) {
  const int copies = static_cast<int>(state.range(0));
  double sending = 0;
  double frames = 0;
  int labels = 0;
  for (auto _ : state) {
    // Built anew for each iteration, so the printer's frame count starts from nothing. The
    // building falls outside the iteration's time, which starts just before exec().
    QtEventLoop loop;
    sim::VirtualBluetooth bluetooth(loop);
    sim::VirtualPrinterOptions options;
    options.classic.latency = std::chrono::milliseconds(1);
    const PrinterDevice device = bluetooth.addPrinter(PrinterProfile::phomemo241, options);
    FixedAppDataFolder folder(std::filesystem::temp_directory_path() / "pellora-bench-print");
    NoFiles files;
    LabelController controller(loop, folder, files, bluetooth.lowEnergy());
    // The default time point means "not yet set", so each of the two keeps the earliest moment
    // that fits, however often the listener is called afterwards.
    Clock::time_point first{}, last{};
    const Subscription timing = controller.addListener([&] {
      if (!controller.printing()) return;
      if (controller.sent() == 0 && first == Clock::time_point{} &&
          controller.statusText()->starts_with("Sending")) {
        first = Clock::now();
      }
      if (controller.sent() == controller.total() && last == Clock::time_point{}) {
        last = Clock::now();
      }
    });
    // Posted rather than started here, because a quit() before exec() runs would be lost.
    loop.post([&] {
      // The lambda captures nothing: parameters are kept in the coroutine's frame, while captures
      // would go with the temporary lambda as the coroutine still waits.
      spawn(loop, [](LabelController& c, PrinterDevice d, int n) -> Task<void> {
        co_await c.updateSettings(c.settings().copyWith(
            {.profile = PrinterProfile::phomemo241, .size = LabelSize::in4x6}));
        co_await c.addTestLabel();
        c.setCopies(n);
        co_await c.selectDevice(d);
        co_await c.printLabels();
        QCoreApplication::quit();
      }(controller, device, copies));
    });
    const auto start = Clock::now();
    QCoreApplication::exec();
    // The iteration's time covers the whole run, settings and device selection included;
    // labels_per_s uses only the span from first to last.
    state.SetIterationTime(std::chrono::duration<double>(Clock::now() - start).count());
    if (controller.sent() != copies) state.SkipWithError("not every label was sent");
    sending += std::chrono::duration<double>(last - first).count();
    frames += bluetooth.classic().Printer(0xDC0D30000001).framesReceived();
    labels += copies;
  }
  // With 10 copies and 3 iterations labels ends at 30; 7500 frames would then be 250 a label, a
  // bound of 4 labels per second.
  const double framesPerLabel = frames / labels;
  state.counters["labels_per_s"] = labels / sending;
  state.counters["bound_labels_per_s"] = 1000.0 / framesPerLabel;
  state.counters["frames_per_label"] = framesPerLabel;
}
BENCHMARK(BM_PrintLabelsToAOneMillisecondPrinter)
    ->Arg(10)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->Iterations(3);

}  // namespace
}  // namespace pellora

int main(int argc, char** argv) {
  // Set before the application is constructed, which is when Qt picks its platform plug-in; a
  // value already in the environment wins.
  if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
  QGuiApplication application(argc, argv);
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
