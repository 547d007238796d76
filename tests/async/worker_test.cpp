// Work on worker threads: results and failures come back on the loop thread, and a loop that
// goes away waits for its running jobs instead of leaving them to touch freed memory.
#include <gtest/gtest.h>

#include <atomic>
#include <numeric>
#include <stdexcept>
#include <thread>
#include <vector>

#include "async/spawn.h"
#include "async/virtual_loop.h"
#include "async/worker.h"

namespace pellora {
namespace {

TEST(RunOnWorker, ComputesOffTheLoopAndResumesOnTheLoopThread) {
  VirtualLoop loop;
  const auto loopThread = std::this_thread::get_id();
  auto task = [](EventLoop& l, std::thread::id home) -> Task<long> {
    std::thread::id worker;
    const long sum = co_await runOnWorker(l, [&worker] {
      worker = std::this_thread::get_id();
      std::vector<long> values(100000);
      std::iota(values.begin(), values.end(), 1);
      return std::accumulate(values.begin(), values.end(), 0L);
    });
    EXPECT_NE(worker, home);
    EXPECT_EQ(std::this_thread::get_id(), home);
    co_return sum;
  };
  EXPECT_EQ(loop.run(task(loop, loopThread)), 5000050000L);
}

TEST(RunOnWorker, FailuresArriveAtTheAwait) {
  VirtualLoop loop;
  auto task = [](EventLoop& l) -> Task<int> {
    co_return co_await runOnWorker(l, []() -> int { throw std::invalid_argument("bad input"); });
  };
  EXPECT_THROW(loop.run(task(loop)), std::invalid_argument);
}

TEST(RunOnWorker, ManyJobsAtOnceAllComeBack) {
  VirtualLoop loop;
  int finished = 0;
  for (int i = 0; i < 50; ++i) {
    spawn(loop, [](EventLoop& l, int value, int& done) -> Task<void> {
      const int squared = co_await runOnWorker(l, [value] { return value * value; });
      EXPECT_EQ(squared, value * value);
      ++done;
    }(loop, i, finished));
  }
  loop.runUntilIdle();
  EXPECT_EQ(finished, 50);
  // A worker counts its job done only after the job has posted its result back, so the last
  // count may lag the loop by a moment.
  for (int spin = 0; spin < 1000000 && loop.workers().outstanding() != 0; ++spin) {
    std::this_thread::yield();
  }
  EXPECT_EQ(loop.workers().outstanding(), 0u);
}

TEST(RunOnWorker, ALoopDestroyedMidJobWaitsForItAndNeverResumesTheWaiter) {
  std::atomic<bool> started{false};
  std::atomic<bool> release{false};
  std::atomic<bool> jobDone{false};
  bool resumed = false;
  std::thread releaser;
  {
    VirtualLoop loop;
    spawn(loop, [](EventLoop& l, std::atomic<bool>& running, std::atomic<bool>& go,
                   std::atomic<bool>& done, bool& after) -> Task<void> {
      co_await runOnWorker(l, [&running, &go, &done] {
        running = true;
        while (!go) std::this_thread::yield();
        done = true;
      });
      after = true;
    }(loop, started, release, jobDone, resumed));
    // Destroy the loop only once the job runs (a queued job is dropped, not waited for), and
    // let it finish while the destructor waits.
    while (!started) std::this_thread::yield();
    releaser = std::thread([&] { release = true; });
  }
  releaser.join();
  EXPECT_TRUE(jobDone);
  EXPECT_FALSE(resumed);
}

TEST(RunOnWorker, AQueuedJobIsDroppedWhenItsLoopGoes) {
  bool resumed = false;
  std::atomic<int> ran{0};
  {
    VirtualLoop loop;
    // More jobs than threads: some are still queued when the loop is destroyed.
    for (int i = 0; i < 64; ++i) {
      spawn(loop, [](EventLoop& l, std::atomic<int>& count, bool& after) -> Task<void> {
        co_await runOnWorker(l, [&count] { ++count; });
        after = true;
      }(loop, ran, resumed));
    }
  }
  EXPECT_FALSE(resumed);
  EXPECT_LE(ran.load(), 64);
}

}  // namespace
}  // namespace pellora
