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

// Checks time limits on virtual time, then the Outcome holder by itself and the Workers pool on
// real threads. For the limits, a sleeping task or a completer is wrapped in withTimeout and run
// through inTime, which turns a TimedOut into false and notes the loop time at the end. The
// limit's failure has a type of its own, so that another failure is not mistaken for it and passes
// through inTime.
struct TimedOut : std::runtime_error {
  TimedOut() : std::runtime_error("timed out") {}
};

Task<void> answerAfter(EventLoop& loop, Duration wait, bool& answered) {
  co_await sleep(loop, wait);
  answered = true;
}

// Handed to withTimeout as a function, so the exception need not exist unless the limit is
// reached.
std::exception_ptr timedOut() {
  return std::make_exception_ptr(TimedOut());
}

// Runs `task`; returns whether it ended in time (false: it failed with TimedOut), and the loop
// time it ended at.
bool inTime(VirtualLoop& loop, Task<void> task, Duration& at) {
  bool ok = true;
  try {
    loop.run(std::move(task));
  } catch (const TimedOut&) {
    ok = false;
  }
  // Reached on success and on time-out alike; after another failure `at` keeps its old value.
  at = loop.elapsed();
  return ok;
}

TEST(WithTimeout, AResultInTimeWinsAndTheLimitFailsOnlyAtItsTime) {
  struct Case {
    const char* what;
    Duration answer;
    bool inTime;
    Duration ended;
  };
  // The cases close in on the 100 ms limit from both sides: an answer due at 99 ms ends the wait
  // at 99 ms, one due at 101 ms or after an hour ends it at 100 ms.
  for (const Case& c :
       {Case{"well before", 10ms, true, 10ms}, Case{"1 ms before", 99ms, true, 99ms},
        Case{"1 ms after", 101ms, false, 100ms}, Case{"never", 1h, false, 100ms}}) {
    SCOPED_TRACE(c.what);
    VirtualLoop loop;
    bool answered = false;
    Duration at{};
    EXPECT_EQ(
        inTime(loop, withTimeout(loop, answerAfter(loop, c.answer, answered), 100ms, timedOut), at),
        c.inTime);
    EXPECT_EQ(answered, c.inTime);
    EXPECT_EQ(at, c.ended);
  }
}

TEST(WithTimeout, TheTimerGoesWithTheWaitAndALateResultIsDropped) {
  VirtualLoop loop;
  Completer<void> pending(loop);
  Duration at{};
  // Nothing completes it, so the run goes on to the 5 s limit, which also settles the completer
  // itself.
  EXPECT_FALSE(inTime(loop, withTimeout(loop, pending, 5s, timedOut), at));
  EXPECT_FALSE(pending.complete()) << "the limit settled it";
  EXPECT_EQ(loop.pendingTimers(), 0u);

  Completer<void> answered(loop);
  answered.complete();
  EXPECT_TRUE(inTime(loop, withTimeout(loop, answered, 5s, timedOut), at));
  EXPECT_EQ(loop.pendingTimers(), 0u) << "a finished wait leaves no timer behind";
}

TEST(WithTimeout, AFailureBeforeTheLimitPassesThrough) {
  VirtualLoop loop;
  Completer<void> pending(loop);
  pending.fail(std::make_exception_ptr(std::logic_error("refused")));
  try {
    loop.run(withTimeout(loop, pending, 1s, timedOut));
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
    MakeFailure failure = [&fired] {
      fired = true;
      return timedOut();
    };
    spawn(loop, withTimeout(loop, pending, 1s, std::move(failure)));
    // Starts the wait without moving on to the 1 s limit, so the loop is destroyed with the timer
    // still set.
    loop.runUntilIdle();
    EXPECT_EQ(loop.pendingTimers(), 1u);
  }
  EXPECT_FALSE(fired);
}

TEST(Outcome, HoldsAValueAFailureOrNothing) {
  Outcome<std::string> text;
  EXPECT_FALSE(text.done());
  // Taking from an empty holder is an error of its own kind, not a default value.
  EXPECT_THROW(text.take(), std::logic_error);
  text.capture([] { return std::string("label"); });
  EXPECT_TRUE(text.done());
  EXPECT_FALSE(text.failed());
  EXPECT_EQ(text.take(), "label");

  Outcome<void> failed;
  // The exception stays inside capture and comes out only at take.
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
      // Submitted while the outer job is still running, so the pool cannot look idle between the
      // two. 20 outer and 20 inner jobs make 40.
      workers.submit([&] { ++ran; });
      ++ran;
    });
  }
  // Also needed for lifetime: `ran` is declared after the pool and so destroyed before it, and the
  // jobs hold a reference to it.
  workers.waitUntilIdle();
  EXPECT_EQ(ran.load(), 40);
  EXPECT_EQ(workers.outstanding(), 0u);
  workers.waitUntilIdle();  // already idle: returns at once
}

}  // namespace
}  // namespace pellora
