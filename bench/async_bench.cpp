// What the loop costs per step: posting work, a timer, and a coroutine resumed through a
// completer. Printing moves thousands of frames, each through a few such steps.
#include <benchmark/benchmark.h>

#include "async/completer.h"
#include "async/sleep.h"
#include "async/spawn.h"
#include "async/virtual_loop.h"

namespace pellora {
namespace {

void BM_Post(benchmark::State& state) {
  VirtualLoop loop;
  int count = 0;
  for (auto _ : state) {
    loop.post([&count] { ++count; });
    loop.runUntilIdle();
  }
  benchmark::DoNotOptimize(count);
}
BENCHMARK(BM_Post);

void BM_SleepOneMillisecond(benchmark::State& state) {
  VirtualLoop loop;
  for (auto _ : state) {
    loop.run(
        [](EventLoop& l) -> Task<void> { co_await sleep(l, std::chrono::milliseconds(1)); }(loop));
  }
}
BENCHMARK(BM_SleepOneMillisecond);

void BM_CompleterRoundTrip(benchmark::State& state) {
  VirtualLoop loop;
  for (auto _ : state) {
    Completer<int> reply(loop);
    int got = 0;
    spawn(loop, [](Completer<int> c, int& out) -> Task<void> { out = co_await c; }(reply, got));
    reply.complete(1);
    loop.runUntilIdle();
    benchmark::DoNotOptimize(got);
  }
}
BENCHMARK(BM_CompleterRoundTrip);

}  // namespace
}  // namespace pellora
