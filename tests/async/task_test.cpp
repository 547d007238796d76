// Coroutines on the loop: results and failures through nested awaits, sleeping on loop time,
// completers, detached operations and what a loop does with work still pending when it goes.
#include <gtest/gtest.h>

#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "async/completer.h"
#include "async/sleep.h"
#include "async/spawn.h"
#include "async/virtual_loop.h"

namespace pellora {
namespace {

using namespace std::chrono_literals;

// Checks tasks, completers and spawn on a VirtualLoop, where long waits cost no real time. The
// helper coroutines sleep on the loop and then return or throw. Tests drive them either with
// loop.run, which hands back the result or rethrows the failure, or with spawn followed by
// runUntilIdle and advance, which lets a test look at the state between steps. The coroutine
// lambdas take what they use as parameters, not captures: parameters are kept in the coroutine
// frame, while captures stay in the closure object, which may be gone before the coroutine
// resumes.
Task<int> answerAfter(EventLoop& loop, Duration wait, int value) {
  co_await sleep(loop, wait);
  co_return value;
}

Task<int> failAfter(EventLoop& loop, Duration wait) {
  co_await sleep(loop, wait);
  throw std::runtime_error("inner failure");
}

Task<void> failVoidAfter(EventLoop& loop, Duration wait) {
  // The int is dropped; what matters is that the exception thrown inside surfaces at this co_await
  // and leaves through a task of another result type.
  co_await failAfter(loop, wait);
}

Task<int> sumOfTwo(EventLoop& loop) {
  // The second task is created only after the first has finished, so the waits add up: 10 ms + 5
  // ms = 15 ms, not the longer of the two.
  const int a = co_await answerAfter(loop, 10ms, 2);
  const int b = co_await answerAfter(loop, 5ms, 3);
  co_return a + b;
}

TEST(Task, ResultsTravelUpNestedAwaitsOnLoopTime) {
  VirtualLoop loop;
  EXPECT_EQ(loop.run(sumOfTwo(loop)), 5);
  EXPECT_EQ(loop.elapsed(), 15ms);
}

TEST(Task, IsLazyUntilAwaited) {
  VirtualLoop loop;
  bool started = false;
  // The closure is a temporary that dies with this statement, yet the task runs later, so the flag
  // has to be a parameter.
  auto task = [](bool& flag) -> Task<void> {
    flag = true;
    co_return;
  }(started);
  // Gives a task that had queued itself on creation the chance to run, so that the false below
  // proves laziness.
  loop.runUntilIdle();
  EXPECT_FALSE(started);
  loop.run(std::move(task));
  EXPECT_TRUE(started);
}

TEST(Task, FailuresTravelThroughNestedAwaitsAndCanBeCaughtOnTheWay) {
  VirtualLoop loop;
  auto middle = [](EventLoop& l) -> Task<int> { co_return co_await failAfter(l, 7ms) + 1; };
  // EXPECT_THROW checks the type alone, so the inner catch compares the message and throws again
  // for the outer check to see.
  EXPECT_THROW(
      {
        try {
          loop.run(middle(loop));
        } catch (const std::runtime_error& error) {
          EXPECT_STREQ(error.what(), "inner failure");
          throw;
        }
      },
      std::runtime_error);
  // Read before the recovering task runs, which would add its own 1 ms.
  EXPECT_EQ(loop.elapsed(), 7ms);

  auto recovering = [](EventLoop& l) -> Task<std::string> {
    try {
      co_await failAfter(l, 1ms);
    } catch (const std::runtime_error&) {
      co_return "recovered";
    }
    co_return "not reached";
  };
  EXPECT_EQ(loop.run(recovering(loop)), "recovered");
}

TEST(Task, SleepResumesExactlyAtItsTimeAndAZeroSleepStillYields) {
  VirtualLoop loop;
  std::vector<std::string> order;
  spawn(loop, [](EventLoop& l, std::vector<std::string>& out) -> Task<void> {
    co_await sleep(l, 0ms);
    out.push_back("after zero sleep");
    co_await sleep(l, 5ms);
    out.push_back("at 5ms");
  }(loop, order));
  // The coroutine already waits in its zero sleep when this is posted, yet the posted work is
  // expected first: a zero sleep goes behind work that is ready.
  loop.post([&] { order.push_back("posted"); });
  EXPECT_TRUE(order.empty());
  loop.runUntilIdle();
  loop.advance(0ms);
  EXPECT_EQ(order, (std::vector<std::string>{"posted", "after zero sleep"}));
  // The 5 ms sleep began at time 0, so at 4 ms it is still waiting and the next 1 ms ends it.
  loop.advance(4ms);
  EXPECT_EQ(order.size(), 2u);
  loop.advance(1ms);
  EXPECT_EQ(order.back(), "at 5ms");
}

TEST(Task, RunReportsATaskThatCanNeverFinish) {
  VirtualLoop loop;
  Completer<int> never(loop);
  auto waiting = [](Completer<int> c) -> Task<int> { co_return co_await c; };
  // Nobody completes it and no timer is set, so run has to throw where it would otherwise wait
  // forever.
  EXPECT_THROW(loop.run(waiting(never)), std::runtime_error);
  // Here the task could finish, but its 2 h sleep goes past the 1 h limit given to run.
  EXPECT_THROW(loop.run(answerAfter(loop, 2h, 1), 1h), std::runtime_error);
}

TEST(Completer, CompletedBeforeTheAwaitGivesTheValueAtOnce) {
  VirtualLoop loop;
  Completer<std::string> done(loop);
  EXPECT_TRUE(done.complete("early"));
  EXPECT_FALSE(done.complete("again")) << "one-shot";
  auto read = [](Completer<std::string> c) -> Task<std::string> { co_return co_await c; };
  EXPECT_EQ(loop.run(read(done)), "early");
}

TEST(Completer, CompletedAfterTheAwaitResumesFromTheLoopNotFromComplete) {
  VirtualLoop loop;
  Completer<int> reply(loop);
  int received = 0;
  // The coroutine holds a copy of the completer; completing the original still wakes it, so copies
  // share one state.
  spawn(loop, [](Completer<int> c, int& out) -> Task<void> { out = co_await c; }(reply, received));
  EXPECT_FALSE(reply.isCompleted());
  EXPECT_TRUE(reply.complete(42));
  EXPECT_EQ(received, 0) << "the waiter must not run inside complete()";
  loop.runUntilIdle();
  EXPECT_EQ(received, 42);
}

TEST(Completer, FailureIsRethrownAtTheAwaitAndVoidCompletersWork) {
  VirtualLoop loop;
  Completer<int> failing(loop);
  failing.fail(std::make_exception_ptr(std::logic_error("refused")));
  // A failure settles the completer just as a value does, so this later value is refused and the
  // await below still throws.
  EXPECT_FALSE(failing.complete(1));
  auto read = [](Completer<int> c) -> Task<int> { co_return co_await c; };
  EXPECT_THROW(loop.run(read(failing)), std::logic_error);

  Completer<> signal(loop);
  bool woke = false;
  spawn(loop, [](Completer<> c, bool& out) -> Task<void> {
    co_await c;
    out = true;
  }(signal, woke));
  loop.runUntilIdle();
  EXPECT_FALSE(woke);
  signal.complete();
  loop.runUntilIdle();
  EXPECT_TRUE(woke);
}

TEST(Spawn, RunsAtOnceUntilTheFirstSuspension) {
  VirtualLoop loop;
  std::vector<int> steps;
  spawn(loop, [](EventLoop& l, std::vector<int>& out) -> Task<void> {
    out.push_back(1);
    co_await sleep(l, 1ms);
    out.push_back(2);
  }(loop, steps));
  // The loop has not run yet, so the 1 can only have been added inside spawn.
  EXPECT_EQ(steps, (std::vector<int>{1}));
  loop.advance(1ms);
  EXPECT_EQ(steps, (std::vector<int>{1, 2}));
}

TEST(Spawn, AFailureGoesToTheGivenHandler) {
  VirtualLoop loop;
  std::string seen;
  spawn(loop, failVoidAfter(loop, 3ms), [&](std::exception_ptr failure) {
    try {
      std::rethrow_exception(failure);
    } catch (const std::exception& error) {
      seen = error.what();
    }
  });
  loop.advance(3ms);
  EXPECT_EQ(seen, "inner failure");
}

TEST(SpawnDeathTest, AnUnhandledFailureEndsTheProcess) {
  // This style starts the test program afresh for the child process instead of continuing from a
  // bare fork.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_DEATH(
      {
        VirtualLoop loop;
        spawn(loop, failVoidAfter(loop, 1ms));
        loop.advance(1ms);
      },
      "a detached operation failed: inner failure");
}

// Counts live frames: a guard in a coroutine frame is destroyed with the frame.
struct FrameGuard {
  explicit FrameGuard(int& live) : live_(&live) { ++*live_; }
  FrameGuard(const FrameGuard&) = delete;
  FrameGuard& operator=(const FrameGuard&) = delete;
  ~FrameGuard() { --*live_; }
  int* live_;
};

TEST(EventLoopShutdown, DestroysSuspendedOperationsWithoutResumingThem) {
  // Declared outside the block, because the guards still write to the counter while the loop is
  // being destroyed.
  int live = 0;
  bool resumed = false;
  {
    VirtualLoop loop;
    Completer<int> never(loop);
    auto sleeper = [](EventLoop& l, int& count, bool& after) -> Task<void> {
      FrameGuard guard(count);
      co_await sleep(l, 1h);
      after = true;
    };
    auto waiter = [](Completer<int> c, int& count, bool& after) -> Task<void> {
      FrameGuard guard(count);
      co_await c;
      after = true;
    };
    auto nested = [](EventLoop& l, int& count, bool& after) -> Task<void> {
      FrameGuard guard(count);
      co_await [](EventLoop& inner, int& n) -> Task<void> {
        FrameGuard innerGuard(n);
        co_await sleep(inner, 2h);
      }(l, count);
      after = true;
    };
    spawn(loop, sleeper(loop, live, resumed));
    spawn(loop, waiter(never, live, resumed));
    spawn(loop, nested(loop, live, resumed));
    loop.post([] {});  // work that never runs
    // One frame each for sleeper and waiter, and two for nested: its own and that of the task it
    // awaits.
    EXPECT_EQ(live, 4);
    // The 1 h and 2 h sleeps; waiting on a completer takes no timer.
    EXPECT_EQ(loop.pendingTimers(), 2u);
    // Completing now posts a wake-up that the loop drops, unrun, on destruction.
    never.complete(1);
  }
  EXPECT_EQ(live, 0) << "every suspended frame is destroyed with its loop";
  EXPECT_FALSE(resumed);
}

}  // namespace
}  // namespace pellora
