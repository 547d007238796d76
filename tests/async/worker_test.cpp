// Work on worker threads: results and failures come back on the loop thread, and a loop that
// goes away waits for its running jobs instead of leaving them to touch freed memory.
#include "async/worker.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <numeric>
#include <stdexcept>
#include <thread>
#include <vector>

#include "async/spawn.h"
#include "async/virtual_loop.h"

namespace pellora {
namespace {

// Where a test's threads wait for each other: until it opens, or at most ten seconds, so that a
// fault fails the test instead of hanging it. A mutex and a condition variable rather than
// std::atomic<bool>::wait, whose wake-up MinGW-w64's GCC 12 library can miss.
class Gate {
 public:
  void open() {
    {
      std::lock_guard lock(mutex_);
      open_ = true;
    }
    opened_.notify_all();
  }
  void wait() {
    std::unique_lock lock(mutex_);
    // A gate that was never opened in time stays open for the jobs that come after.
    if (!opened_.wait_for(lock, std::chrono::seconds(10), [this] { return open_; })) open_ = true;
  }

 private:
  std::mutex mutex_;
  std::condition_variable opened_;
  bool open_ = false;
};

TEST(RunOnWorker, ComputesOffTheLoopAndResumesOnTheLoopThread) {
  VirtualLoop loop;
  const auto loopThread = std::this_thread::get_id();
  // A sum beyond 32 bits, in a type that holds it on every system (long has 32 bits on Windows).
  auto task = [](EventLoop& l, std::thread::id home) -> Task<std::int64_t> {
    std::thread::id worker;
    const std::int64_t sum = co_await runOnWorker(l, [&worker] {
      worker = std::this_thread::get_id();
      std::vector<std::int64_t> values(100000);
      std::iota(values.begin(), values.end(), std::int64_t{1});
      return std::accumulate(values.begin(), values.end(), std::int64_t{0});
    });
    EXPECT_NE(worker, home);
    EXPECT_EQ(std::this_thread::get_id(), home);
    co_return sum;
  };
  EXPECT_EQ(loop.run(task(loop, loopThread)), std::int64_t{5000050000});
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
  loop.workers().waitUntilIdle();
  EXPECT_EQ(loop.workers().outstanding(), 0u);
}

TEST(RunOnWorker, ALoopDestroyedMidJobWaitsForItAndNeverResumesTheWaiter) {
  Gate started;
  Gate release;
  std::atomic<bool> jobDone{false};
  bool resumed = false;
  std::thread releaser;
  {
    VirtualLoop loop;
    spawn(loop,
          [](EventLoop& l, Gate& running, Gate& go, std::atomic<bool>& done,
             bool& after) -> Task<void> {
            co_await runOnWorker(l, [&running, &go, &done] {
              running.open();
              go.wait();
              done = true;
            });
            after = true;
          }(loop, started, release, jobDone, resumed));
    // Destroy the loop only once the job runs (a queued job is dropped, not waited for), and
    // let it finish while the destructor waits.
    started.wait();
    releaser = std::thread([&release] { release.open(); });
  }
  releaser.join();
  EXPECT_TRUE(jobDone);
  EXPECT_FALSE(resumed);
}

// Marks one job: run when the job body ran, dropped when the job goes without having run.
// Dropping a job opens the gate the running jobs wait at.
struct JobMark {
  JobMark(std::atomic<int>& droppedJobs, Gate& jobGate) : dropped(droppedJobs), gate(jobGate) {}
  JobMark(const JobMark&) = delete;
  JobMark& operator=(const JobMark&) = delete;
  ~JobMark() {
    if (ran) return;
    ++dropped;
    gate.open();
  }
  bool ran = false;
  std::atomic<int>& dropped;
  Gate& gate;
};

TEST(RunOnWorker, AQueuedJobIsDroppedWhenItsLoopGoes) {
  bool resumed = false;
  std::atomic<int> ran{0};
  std::atomic<int> dropped{0};
  Gate gate;
  // More jobs than the pool has threads. The running ones hold their threads until a job is
  // dropped, so the rest are still queued when the loop is destroyed.
  const int jobs = static_cast<int>(std::max(64u, std::thread::hardware_concurrency() + 1));
  {
    VirtualLoop loop;
    for (int i = 0; i < jobs; ++i) {
      auto mark = std::make_shared<JobMark>(dropped, gate);
      spawn(loop,
            [](EventLoop& l, std::shared_ptr<JobMark> job, std::atomic<int>& count, Gate& waitAt,
               bool& after) -> Task<void> {
              // Only the job holds its mark, so that dropping the job ends the mark. The job is
              // built before the co_await: g++ 12 mishandles lambdas made inside a co_await
              // expression.
              auto work = [job = std::move(job), &count, &waitAt] {
                job->ran = true;
                ++count;
                waitAt.wait();
              };
              co_await runOnWorker(l, std::move(work));
              after = true;
            }(loop, std::move(mark), ran, gate, resumed));
    }
  }
  EXPECT_FALSE(resumed);
  EXPECT_GT(dropped.load(), 0);
  EXPECT_EQ(ran.load() + dropped.load(), jobs);
}

}  // namespace
}  // namespace pellora
