#pragma once

#include <exception>
#include <optional>
#include <stdexcept>
#include <type_traits>
#include <utility>

namespace pellora {

// The end of an operation: nothing yet, a value (or plain success for void), or a failure. Every
// place that hands a result from one side of a wait to the other (a Task's promise, a
// Completer, a worker job, a test's run) keeps it in one of these.
template <typename T>
class Outcome {
 public:
  bool done() const { return done_; }
  bool failed() const { return static_cast<bool>(failure_); }

  template <typename U = T>
  requires(!std::is_void_v<U>) void set(U value) {
    value_.emplace(std::move(value));
    done_ = true;
  }
  template <typename U = T>
  requires std::is_void_v<U>
  void set() { done_ = true; }
  void fail(std::exception_ptr failure) {
    failure_ = std::move(failure);
    done_ = true;
  }

  // Stores what `fn` returns, or what it throws.
  template <typename F>
  void capture(F&& fn) {
    try {
      if constexpr (std::is_void_v<T>) {
        std::forward<F>(fn)();
        set();
      } else {
        set(std::forward<F>(fn)());
      }
    } catch (...) {
      fail(std::current_exception());
    }
  }

  // The value, moved out, or the failure rethrown. Take it once.
  T take() {
    if (failure_) std::rethrow_exception(failure_);
    if (!done_) throw std::logic_error("Outcome taken before it was set");
    if constexpr (!std::is_void_v<T>) return std::move(*value_);
  }

 private:
  struct Nothing {};
  std::conditional_t<std::is_void_v<T>, Nothing, std::optional<T>> value_{};
  std::exception_ptr failure_;
  bool done_ = false;
};

}  // namespace pellora
