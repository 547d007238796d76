#pragma once

#include <algorithm>
#include <coroutine>
#include <memory>
#include <vector>

#include "async/event_loop.h"

namespace pellora {

// Wakes coroutines that wait for "something may have changed" (bytes arrived, say), each
// waiter with its own time limit. A waiter resumes at its limit or at the next notify(),
// whichever comes first, and then tests whatever it waits for itself. Loop thread only.
class Signal {
  struct Wait {
    std::coroutine_handle<> handle;
    TimerId timer = 0;
    bool woken = false;
  };

 public:
  explicit Signal(EventLoop& loop) : loop_(&loop) {}
  Signal(const Signal&) = delete;
  Signal& operator=(const Signal&) = delete;

  // Wakes every coroutine waiting now. The wake-ups are posted: none runs inside notify().
  void notify() {
    auto waits = std::move(waits_);
    waits_.clear();
    for (auto& wait : waits) wake(wait);
  }

  class Awaiter {
   public:
    Awaiter(Signal& signal, TimePoint limit) : signal_(&signal), limit_(limit) {}
    Awaiter(const Awaiter&) = delete;
    Awaiter& operator=(const Awaiter&) = delete;
    ~Awaiter() {
      // Destroyed while still waiting (its loop is shutting down): forget the wait.
      if (wait_ && !wait_->woken) {
        wait_->woken = true;
        signal_->loop_->cancel(wait_->timer);
        std::erase(signal_->waits_, wait_);
      }
    }

    bool await_ready() const noexcept { return false; }
    void await_suspend(std::coroutine_handle<> awaiting) {
      wait_ = std::make_shared<Wait>();
      wait_->handle = awaiting;
      std::weak_ptr<Wait> weak = wait_;
      Signal* signal = signal_;
      wait_->timer = signal_->loop_->schedule(limit_, [signal, weak] {
        if (auto wait = weak.lock()) {
          wait->timer = 0;
          std::erase(signal->waits_, wait);
          signal->wake(wait);
        }
      });
      signal_->waits_.push_back(wait_);
    }
    void await_resume() const noexcept {}

   private:
    Signal* signal_;
    TimePoint limit_;
    std::shared_ptr<Wait> wait_;
  };

  // Waits until `limit` or the next notify().
  Awaiter waitUntil(TimePoint limit) { return Awaiter(*this, limit); }

 private:
  void wake(const std::shared_ptr<Wait>& wait) {
    if (wait->woken) return;
    wait->woken = true;
    if (wait->timer != 0) loop_->cancel(wait->timer);
    wait->timer = 0;
    std::weak_ptr<Wait> weak = wait;
    loop_->post([weak] {
      if (auto alive = weak.lock()) alive->handle.resume();
    });
  }

  EventLoop* loop_;
  std::vector<std::shared_ptr<Wait>> waits_;
};

}  // namespace pellora
