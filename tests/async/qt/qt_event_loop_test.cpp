// The program's event loop on Qt: order, timers that never fire early and run in due order,
// cancellation, fairness to posted work, and results from worker threads arriving on the loop
// thread.
#include "async/qt/qt_event_loop.h"

#include <gtest/gtest.h>

#include <functional>
#include <thread>
#include <vector>

#include "async/sleep.h"
#include "async/spawn.h"
#include "async/worker.h"
#include "tests/support/qt_application.h"
#include "tests/support/qt_run.h"

namespace pellora {
namespace {

using namespace std::chrono_literals;
using test_support::spinUntil;

class QtLoop : public testing::Test {
 protected:
  // Runs once, before any loop is made, because Qt needs an application object to deliver events.
  static void SetUpTestSuite() { test_support::useQtApplication(); }
};

TEST_F(QtLoop, PostsInOrderAndTimersNeverFireEarly) {
  QtEventLoop loop;
  std::vector<int> order;
  loop.post([&] { order.push_back(1); });
  loop.post([&] { order.push_back(2); });
  const TimePoint due = loop.now() + 15ms;
  // The zero time point means "not fired yet", which the wait below relies on.
  TimePoint fired{};
  loop.schedule(due, [&] { fired = loop.now(); });
  // Due about 10 ms before the other timer, so a failed cancel would have added 99 by the time the
  // wait ends.
  const TimerId cancelled = loop.schedule(loop.now() + 5ms, [&] { order.push_back(99); });
  loop.cancel(cancelled);
  spinUntil([&] { return fired != TimePoint{}; });
  EXPECT_EQ(order, (std::vector<int>{1, 2}));
  EXPECT_GE(fired, due);
}

TEST_F(QtLoop, TimersRunInDueOrderThenInTheOrderTheyWereScheduled) {
  QtEventLoop loop;
  std::vector<int> order;
  // One shared time point makes the three timers due at exactly the same moment; reading the clock
  // for each would not.
  const TimePoint soon = loop.now() + 4ms;
  // Scheduled first but due last, so running in scheduling order alone would give 4, 1, 2, 3.
  loop.schedule(soon + 2ms, [&] { order.push_back(4); });
  loop.schedule(soon, [&] { order.push_back(1); });
  loop.schedule(soon, [&] { order.push_back(2); });
  loop.schedule(soon, [&] { order.push_back(3); });
  spinUntil([&] { return order.size() == 4; });
  EXPECT_EQ(order, (std::vector<int>{1, 2, 3, 4}));
}

TEST_F(QtLoop, CancellingTheEarliestTimerOrOneDueWithItLeavesTheOthersOnTime) {
  QtEventLoop loop;
  std::vector<int> order;
  TimePoint lastFired{};
  const TimePoint first = loop.now() + 3ms;
  const TimerId earliest = loop.schedule(first, [&] { order.push_back(0); });
  // Captured by reference and filled in after the cancelling timer is scheduled; the id is read
  // only when that timer fires.
  TimerId dueTogether = 0;
  // Due at the same time as the one that cancels it, and scheduled after it.
  loop.schedule(first + 2ms, [&] {
    order.push_back(1);
    loop.cancel(dueTogether);
  });
  dueTogether = loop.schedule(first + 2ms, [&] { order.push_back(99); });
  // 6 ms after the pair, so a 99 that was wrongly left in place would show up before the wait
  // ends.
  const TimePoint last = first + 8ms;
  loop.schedule(last, [&] {
    order.push_back(2);
    lastFired = loop.now();
  });
  loop.cancel(earliest);
  spinUntil([&] { return lastFired != TimePoint{}; });
  EXPECT_EQ(order, (std::vector<int>{1, 2}));
  EXPECT_GE(lastFired, last);
}

TEST_F(QtLoop, ATimerThatKeepsSchedulingItselfAtOnceLetsPostedWorkRun) {
  QtEventLoop loop;
  int turns = 0;
  bool posted = false;
  std::function<void()> again = [&] {
    ++turns;
    // Each turn adds a timer that is already due. A loop that ran all due timers before turning to
    // posted work would never set the flag, and the chain would not end.
    if (!posted) loop.schedule(loop.now(), again);
  };
  loop.schedule(loop.now(), again);
  loop.post([&] { posted = true; });
  spinUntil([&] { return posted; });
  EXPECT_TRUE(posted);
  EXPECT_GE(turns, 1);
}

TEST_F(QtLoop, CoroutinesSleepAndWorkersResumeOnTheLoopThread) {
  QtEventLoop loop;
  bool done = false;
  const auto home = std::this_thread::get_id();
  // The coroutine takes its state as parameters, not captures: the lambda is a temporary that is
  // gone after this statement, while parameters are kept in the coroutine's own frame. The
  // references point at locals that outlive the wait.
  spawn(loop, [](EventLoop& l, std::thread::id thread, bool& finished) -> Task<void> {
    const TimePoint before = l.now();
    co_await sleep(l, 3ms);
    EXPECT_GE(l.now() - before, 3ms);
    const int value = co_await runOnWorker(l, [] { return 7; });
    EXPECT_EQ(value, 7);
    // Checked after the worker has finished, which is where a resume on the wrong thread would
    // show.
    EXPECT_EQ(std::this_thread::get_id(), thread);
    finished = true;
  }(loop, home, done));
  spinUntil([&] { return done; });
  EXPECT_TRUE(done);
}

TEST_F(QtLoop, DestroyedWithPendingTimersAndSuspendedWork) {
  // Declared outside the block so that it outlives the loop, and set by both the sleeper and the
  // posted work, so either one running is noticed.
  bool resumed = false;
  {
    QtEventLoop loop;
    spawn(loop, [](EventLoop& l, bool& after) -> Task<void> {
      // An hour keeps the coroutine suspended when the loop is destroyed.
      co_await sleep(l, 1h);
      after = true;
    }(loop, resumed));
    // The loop is not turned before the block ends, so this work is still queued at destruction.
    loop.post([&] { resumed = true; });
  }
  // Qt's loop turns for a while: nothing the destroyed loop held may run on it.
  spinUntil([] { return false; }, 20ms);
  EXPECT_FALSE(resumed);
}

}  // namespace
}  // namespace pellora
