// The virtual loop: order of posted work and timers, cancellation, and the clock.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "async/virtual_loop.h"

namespace pellora {
namespace {

using namespace std::chrono_literals;

TEST(VirtualLoop, RunsPostedWorkInOrderIncludingWorkPostedByWork) {
  VirtualLoop loop;
  std::vector<int> order;
  loop.post([&] {
    order.push_back(1);
    loop.post([&] { order.push_back(3); });
  });
  loop.post([&] { order.push_back(2); });
  EXPECT_TRUE(order.empty()) << "posting never runs work inline";
  loop.runUntilIdle();
  EXPECT_EQ(order, (std::vector<int>{1, 2, 3}));
  EXPECT_EQ(loop.elapsed(), 0ms) << "running posted work does not move the clock";
}

TEST(VirtualLoop, RunsTimersAtTheirTimesInTimeThenScheduleOrder) {
  VirtualLoop loop;
  std::vector<std::string> order;
  const auto at = [&](Duration d) { return loop.now() + d; };
  loop.schedule(at(30ms), [&] { order.push_back("30a"); });
  loop.schedule(at(10ms), [&] {
    order.push_back("10@" + std::to_string(loop.elapsed() / 1ms));
    // Work a timer posts runs before the next timer, even one due at the same time.
    loop.post([&] { order.push_back("posted by 10"); });
  });
  loop.schedule(at(30ms), [&] { order.push_back("30b"); });
  loop.schedule(at(10ms), [&] { order.push_back("10 second"); });

  loop.advance(9ms);
  EXPECT_TRUE(order.empty()) << "no timer runs early";
  loop.advance(1ms);
  EXPECT_EQ(order, (std::vector<std::string>{"10@10", "posted by 10", "10 second"}));
  loop.advance(100ms);
  EXPECT_EQ(order.size(), 5u);
  EXPECT_EQ(order[3], "30a");
  EXPECT_EQ(order[4], "30b");
  EXPECT_EQ(loop.elapsed(), 110ms);
  EXPECT_EQ(loop.pendingTimers(), 0u);
}

TEST(VirtualLoop, CancelledTimersNeverRun) {
  VirtualLoop loop;
  int runs = 0;
  const TimerId early = loop.schedule(loop.now() + 5ms, [&] { ++runs; });
  TimerId late = 0;
  // A timer can cancel another one due at the very same time.
  loop.schedule(loop.now() + 20ms, [&] { loop.cancel(late); });
  late = loop.schedule(loop.now() + 20ms, [&] { runs += 100; });
  loop.cancel(early);
  loop.cancel(early);  // twice is harmless
  loop.cancel(9999);   // unknown ids are ignored
  loop.advance(1s);
  EXPECT_EQ(runs, 0);
}

TEST(VirtualLoop, ATimerInThePastRunsOnTheNextAdvanceWithoutMovingTimeBack) {
  VirtualLoop loop;
  loop.advance(50ms);
  Duration ranAt{};
  loop.schedule(loop.now() - 10ms, [&] { ranAt = loop.elapsed(); });
  loop.advance(0ms);
  EXPECT_EQ(ranAt, 50ms);
}

}  // namespace
}  // namespace pellora
