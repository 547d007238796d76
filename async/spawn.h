#pragma once

#include <coroutine>
#include <exception>
#include <functional>

#include "async/event_loop.h"
#include "async/task.h"

namespace pellora {

namespace detail {

// The frame of a detached operation. It runs at once, belongs to the loop while it is
// suspended, and frees itself when it ends.
struct Detached {
  struct promise_type {
    EventLoop* loop;

    promise_type(EventLoop& owner, Task<void>&, std::function<void(std::exception_ptr)>&)
        : loop(&owner) {}

    Detached get_return_object() noexcept {
      loop->adopt(std::coroutine_handle<promise_type>::from_promise(*this));
      return {};
    }
    std::suspend_never initial_suspend() noexcept { return {}; }

    struct Finish {
      bool await_ready() noexcept { return false; }
      void await_suspend(std::coroutine_handle<promise_type> self) noexcept {
        self.promise().loop->release(self);
        self.destroy();
      }
      void await_resume() noexcept {}
    };
    Finish final_suspend() noexcept { return {}; }
    void return_void() noexcept {}
    // The body catches everything; nothing can arrive here.
    void unhandled_exception() noexcept { std::terminate(); }
  };
};

Detached runDetached(EventLoop& loop, Task<void> task,
                     std::function<void(std::exception_ptr)> failed);

}  // namespace detail

// Starts `task` as a detached operation: it runs on the calling (loop) thread until its first
// suspension, then continues on the loop. A failure that escapes a detached operation is a
// programming error: it is written to the diagnostic log and the process ends at once, rather
// than leaving the application in a state nobody reasoned about.
void spawn(EventLoop& loop, Task<void> task);

// As spawn, but a failure goes to `failed` (on the loop thread) instead of ending the process.
void spawn(EventLoop& loop, Task<void> task, std::function<void(std::exception_ptr)> failed);

}  // namespace pellora
