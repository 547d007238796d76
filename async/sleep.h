#pragma once

#include <coroutine>

#include "async/event_loop.h"

namespace pellora {

// Awaitable that continues the coroutine once the loop's clock reaches `at`. Destroying the
// waiting coroutine cancels the timer.
class SleepUntil {
 public:
  SleepUntil(EventLoop& loop, TimePoint at) : loop_(&loop), at_(at) {}
  SleepUntil(const SleepUntil&) = delete;
  SleepUntil& operator=(const SleepUntil&) = delete;
  ~SleepUntil() {
    if (timer_ != 0) loop_->cancel(timer_);
  }

  bool await_ready() const noexcept { return false; }
  void await_suspend(std::coroutine_handle<> awaiting) {
    timer_ = loop_->schedule(at_, [this, awaiting] {
      timer_ = 0;
      awaiting.resume();
    });
  }
  void await_resume() const noexcept {}

 private:
  EventLoop* loop_;
  TimePoint at_;
  TimerId timer_ = 0;
};

// Waits `duration` of loop time. Even a zero duration suspends and lets posted work run first.
inline SleepUntil sleep(EventLoop& loop, Duration duration) {
  return SleepUntil(loop, loop.now() + duration);
}

}  // namespace pellora
