#pragma once

#include <condition_variable>
#include <deque>
#include <exception>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <stdexcept>
#include <type_traits>
#include <utility>

#include "async/event_loop.h"
#include "async/outcome.h"
#include "async/spawn.h"
#include "async/task.h"

namespace pellora {

// An event loop whose clock moves only when it is told to, for tests and benchmarks: a
// five-second time-out passes in microseconds and always in the same order. It runs on the
// thread that calls its run and advance methods.
class VirtualLoop final : public EventLoop {
 public:
  VirtualLoop();
  ~VirtualLoop() override;

  void post(std::function<void()> work) override;
  TimerId schedule(TimePoint at, std::function<void()> work) override;
  void cancel(TimerId id) override;
  TimePoint now() const override { return now_; }

  // Loop time since the loop was made.
  Duration elapsed() const { return now_ - TimePoint{}; }

  // Runs posted work, and work that work posts, until none is left and no work elsewhere (a
  // worker job, say) is still to post back. The clock does not move.
  void runUntilIdle();

  // Moves the clock forward by `duration`, running each timer at its own time (and the posted
  // work it causes) on the way.
  void advance(Duration duration);
  void advanceTo(TimePoint at);

  // Moves the clock to the next timer, if there is one due no later than `limit`, and runs it
  // and the work it causes. Returns false when there is none.
  bool runNextTimer(TimePoint limit = TimePoint::max());

  std::size_t pendingTimers() const { return order_.size(); }

  // Runs `task` to its end, letting virtual time pass as needed, and returns its result or
  // rethrows its failure. Throws std::runtime_error when the task is still waiting once nothing
  // is left to run or `limit` of virtual time has passed.
  template <typename T>
  T run(Task<T> task, Duration limit = std::chrono::hours(24));

 protected:
  void elsewhereEnded() override;

 private:
  struct Timer {
    TimePoint at;
    std::function<void()> work;
  };

  mutable std::mutex mutex_;
  std::condition_variable wakeUp_;
  std::deque<std::function<void()>> posted_;

  TimePoint now_{};
  TimerId nextTimer_ = 1;
  std::map<TimerId, Timer> timers_;
  std::set<std::pair<TimePoint, TimerId>> order_;
};

template <typename T>
T VirtualLoop::run(Task<T> task, Duration limit) {
  auto outcome = std::make_shared<Outcome<T>>();
  auto body = [](Task<T> inner, std::shared_ptr<Outcome<T>> out) -> Task<void> {
    try {
      if constexpr (std::is_void_v<T>) {
        co_await std::move(inner);
        out->set();
      } else {
        out->set(co_await std::move(inner));
      }
    } catch (...) {
      out->fail(std::current_exception());
    }
  };
  spawn(*this, body(std::move(task), outcome));
  const TimePoint deadline = now_ + limit;
  runUntilIdle();
  while (!outcome->done()) {
    if (!runNextTimer(deadline)) throw std::runtime_error("the task did not finish");
  }
  return outcome->take();
}

}  // namespace pellora
