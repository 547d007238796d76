#pragma once

#include <coroutine>
#include <exception>
#include <memory>
#include <optional>
#include <stdexcept>
#include <type_traits>
#include <utility>

#include "async/event_loop.h"
#include "async/outcome.h"

namespace pellora {

namespace detail {

template <typename T>
struct CompleterState {
  explicit CompleterState(EventLoop& owner) : loop(&owner) {}

  EventLoop* loop;
  Outcome<T> outcome;
  std::coroutine_handle<> waiter;

  // Resumes the waiter from the loop, never from inside complete(): whoever completes keeps
  // running undisturbed, and the waiter sees a consistent world when it continues.
  void wake(const std::shared_ptr<CompleterState>& self) {
    if (!waiter) return;
    loop->post([self] {
      if (auto handle = std::exchange(self->waiter, {})) handle.resume();
    });
  }
};

}  // namespace detail

// A one-shot result that a callback fills in and a coroutine awaits: the bridge between
// callback-style events (channel replies, Bluetooth events) and coroutines. Copies share the
// same result, so a callback can hold one while a coroutine awaits another. Loop thread only.
template <typename T = void>
class Completer {
 public:
  explicit Completer(EventLoop& loop) : state_(std::make_shared<detail::CompleterState<T>>(loop)) {}

  // Each returns false, and changes nothing, when the result was already set.
  template <typename U = T>
  requires(!std::is_void_v<U>) bool complete(U value) {
    if (state_->outcome.done()) return false;
    state_->outcome.set(std::move(value));
    state_->wake(state_);
    return true;
  }

  template <typename U = T>
  requires std::is_void_v<U>
  bool complete() {
    if (state_->outcome.done()) return false;
    state_->outcome.set();
    state_->wake(state_);
    return true;
  }

  bool fail(std::exception_ptr failure) {
    if (state_->outcome.done()) return false;
    state_->outcome.fail(std::move(failure));
    state_->wake(state_);
    return true;
  }

  bool isCompleted() const { return state_->outcome.done(); }

  // Awaits the result (at most one awaiter at a time). A result set before the await is taken
  // at once; a failure is rethrown. The result is moved out, so await it once.
  auto operator co_await() const noexcept {
    struct Awaiter {
      std::shared_ptr<detail::CompleterState<T>> state;
      bool await_ready() const noexcept { return state->outcome.done(); }
      void await_suspend(std::coroutine_handle<> awaiting) {
        if (state->waiter) throw std::logic_error("Completer is already awaited");
        state->waiter = awaiting;
        mine = awaiting;
      }
      T await_resume() { return state->outcome.take(); }
      // A coroutine destroyed while it waits (its loop is shutting down) must not be resumed,
      // not even by a wake-up that is already posted.
      ~Awaiter() {
        if (mine && state->waiter == mine) state->waiter = {};
      }
      std::coroutine_handle<> mine{};
    };
    return Awaiter{state_};
  }

 private:
  std::shared_ptr<detail::CompleterState<T>> state_;
};

}  // namespace pellora
