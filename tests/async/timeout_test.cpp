// Time limits on waits, and the value-or-failure holder every wait hands its result in.
#include "async/timeout.h"

#include <gtest/gtest.h>

#include <atomic>
#include <stdexcept>
#include <string>
#include <thread>

#include "async/outcome.h"
#include "async/sleep.h"
#include "async/spawn.h"
#include "async/virtual_loop.h"
#include "async/worker.h"
#include "async/workers.h"

namespace pellora {
namespace {

using namespace std::chrono_literals;

struct TimedOut : std::runtime_error {
  TimedOut() : std::runtime_error("timed out") {}
};

Task<int> answerAfter(EventLoop& loop, Duration wait, int value) {
  co_await sleep(loop, wait);
  co_return value;
}

// Runs `task`; returns its value, or -1 when it failed with TimedOut, at loop time `at`.
int valueOrTimedOut(VirtualLoop& loop, Task<int> task, Duration& at) {
  int value = -1;
  try {
    value = loop.run(std::move(task));
  } catch (const TimedOut&) {
  }
  at = loop.elapsed();
  return value;
}

TEST(WithTimeout, AResultInTimeWinsAndTheLimitFailsOnlyAtItsTime) {
  struct Case {
    const char* what;
    Duration answer;
    int value;
    Duration ended;
  };
  for (const Case& c : {Case{"well before", 10ms, 7, 10ms}, Case{"1 ms before", 99ms, 7, 99ms},
                        Case{"1 ms after", 101ms, -1, 100ms}, Case{"never", 1h, -1, 100ms}}) {
    SCOPED_TRACE(c.what);
    VirtualLoop loop;
    Duration at{};
    const int value = valueOrTimedOut(
        loop, withTimeout(loop, answerAfter(loop, c.answer, 7), 100ms, [] { return TimedOut(); }),
        at);
    EXPECT_EQ(value, c.value);
    EXPECT_EQ(at, c.ended);
  }
}

TEST(WithTimeout, TheTimerGoesWithTheWaitAndALateResultIsDropped) {
  VirtualLoop loop;
  Completer<int> pending(loop);
  Duration at{};
  EXPECT_EQ(valueOrTimedOut(loop, withTimeout(loop, pending, 5s, [] { return TimedOut(); }), at),
            -1);
  EXPECT_FALSE(pending.complete(3)) << "the limit settled it";
  EXPECT_EQ(loop.pendingTimers(), 0u);

  Completer<int> answered(loop);
  answered.complete(4);
  EXPECT_EQ(valueOrTimedOut(loop, withTimeout(loop, answered, 5s, [] { return TimedOut(); }), at),
            4);
  EXPECT_EQ(loop.pendingTimers(), 0u) << "a finished wait leaves no timer behind";
}

TEST(WithTimeout, AFailureBeforeTheLimitPassesThrough) {
  VirtualLoop loop;
  Completer<void> pending(loop);
  pending.fail(std::make_exception_ptr(std::logic_error("refused")));
  try {
    loop.run(withTimeout(loop, pending, 1s, [] { return TimedOut(); }));
    ADD_FAILURE() << "no failure";
  } catch (const std::logic_error& error) {
    EXPECT_STREQ(error.what(), "refused");
  }
}

TEST(WithTimeout, AWaitDestroyedWithItsLoopCancelsItsTimer) {
  bool fired = false;
  {
    VirtualLoop loop;
    Completer<void> pending(loop);
    spawn(loop, [](EventLoop& l, Completer<void> p, bool& f) -> Task<void> {
      co_await withTimeout(l, p, 1s, [&f] {
        f = true;
        return TimedOut();
      });
    }(loop, pending, fired));
    loop.runUntilIdle();
    EXPECT_EQ(loop.pendingTimers(), 1u);
  }
  EXPECT_FALSE(fired);
}

TEST(Outcome, HoldsAValueAFailureOrNothing) {
  Outcome<std::string> text;
  EXPECT_FALSE(text.done());
  EXPECT_THROW(text.take(), std::logic_error);
  text.capture([] { return std::string("label"); });
  EXPECT_TRUE(text.done());
  EXPECT_FALSE(text.failed());
  EXPECT_EQ(text.take(), "label");

  Outcome<void> failed;
  failed.capture([] { throw std::out_of_range("gone"); });
  EXPECT_TRUE(failed.done());
  EXPECT_TRUE(failed.failed());
  EXPECT_THROW(failed.take(), std::out_of_range);
}

TEST(Workers, WaitUntilIdleReturnsOnceEveryJobAndTheJobsTheySubmitHaveRun) {
  Workers workers(2);
  std::atomic<int> ran = 0;
  for (int i = 0; i < 20; ++i) {
    workers.submit([&] {
      std::this_thread::yield();
      workers.submit([&] { ++ran; });
      ++ran;
    });
  }
  workers.waitUntilIdle();
  EXPECT_EQ(ran.load(), 40);
  EXPECT_EQ(workers.outstanding(), 0u);
  workers.waitUntilIdle();  // already idle: returns at once
}

}  // namespace
}  // namespace pellora
