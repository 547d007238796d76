// A label job through the printer link to a virtual framing printer that acknowledges each
// frame after 1 ms, on the real clock and Qt's loop: how close the link comes to the latency
// bound (frames × 1 ms), i.e. whether acknowledgements are acted on at once rather than at the
// next 5 ms poll.
#include <benchmark/benchmark.h>

#include <QCoreApplication>
#include <QEventLoop>
#include <chrono>

#include "app/core/phomemo_link.h"
#include "async/qt/qt_event_loop.h"
#include "async/spawn.h"
#include "sim/virtual_classic_printer.h"

namespace pellora {
namespace {

void ensureApplication() {
  static int argc = 1;
  static char name[] = "pellora_bench_link";
  static char* argv[] = {name, nullptr};
  static QCoreApplication* app =
      QCoreApplication::instance() ? nullptr : new QCoreApplication(argc, argv);
  (void)app;
}

void BM_FramedJobWith1msAcknowledgements(benchmark::State& state) {
  ensureApplication();
  const std::size_t jobBytes = 120000;
  const std::size_t frames =
      (jobBytes + PhomemoLink::kFramedPacket - 1) / PhomemoLink::kFramedPacket;
  const Bytes job(jobBytes, 0x5A);
  double seconds = 0;
  for (auto _ : state) {
    QtEventLoop loop;
    sim::VirtualClassicPrinter printer(loop, {.latency = std::chrono::milliseconds(1)});
    PhomemoLink link(
        loop,
        [&printer](Bytes bytes) -> Task<void> {
          printer.fromHost(bytes);
          co_return;
        },
        [&printer] { return printer.connected(); });
    printer.connect([&link](std::vector<std::uint8_t> bytes) { link.receive(bytes); });
    link.receive(Bytes{0x7E, 0x01, 0x7E});  // the printer takes frames
    QEventLoop spin;
    bool done = false;
    const auto start = std::chrono::steady_clock::now();
    spawn(loop,
          [](PhomemoLink& l, const Bytes& bytes, bool& finished, QEventLoop& s) -> Task<void> {
            co_await l.send(
                bytes, [] {}, [](double) {});
            finished = true;
            s.quit();
          }(link, job, done, spin));
    if (!done) spin.exec();
    seconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  }
  const double perJob = seconds / static_cast<double>(state.iterations());
  const double bound = static_cast<double>(frames) * 0.001;
  state.counters["frames"] = static_cast<double>(frames);
  state.counters["labels_per_s"] = 1.0 / perJob;
  state.counters["bound_ratio"] = perJob / bound;
}
BENCHMARK(BM_FramedJobWith1msAcknowledgements)->Unit(benchmark::kMillisecond)->Iterations(5);

}  // namespace
}  // namespace pellora
