#pragma once

#include <exception>
#include <utility>

#include "async/clock.h"
#include "async/completer.h"
#include "async/event_loop.h"
#include "async/spawn.h"
#include "async/task.h"

namespace pellora {

// Awaits `pending`, or fails with the exception `timedOut()` returns once `limit` of loop time
// has passed without a result. The timer goes when the wait ends, however it ends (also when
// the awaiting coroutine is destroyed). Whatever would have completed `pending` later finds it
// already failed, and its result is dropped.
template <typename T, typename MakeFailure>
Task<T> withTimeout(EventLoop& loop, Completer<T> pending, Duration limit, MakeFailure timedOut) {
  struct TimerGuard {
    EventLoop& loop;
    TimerId timer;
    ~TimerGuard() { loop.cancel(timer); }
  };
  const TimerGuard guard{
      loop, loop.schedule(loop.now() + limit, [pending, timedOut = std::move(timedOut)]() mutable {
        pending.fail(std::make_exception_ptr(timedOut()));
      })};
  co_return co_await pending;
}

namespace detail {

template <typename T>
Task<void> settle(Task<T> operation, Completer<T> result) {
  try {
    if constexpr (std::is_void_v<T>) {
      co_await std::move(operation);
      result.complete();
    } else {
      result.complete(co_await std::move(operation));
    }
  } catch (...) {
    result.fail(std::current_exception());
  }
}

}  // namespace detail

// As above for an operation that cannot be taken back (a write handed to the system, say): it
// runs detached on the loop and goes on unobserved after the limit.
template <typename T, typename MakeFailure>
Task<T> withTimeout(EventLoop& loop, Task<T> operation, Duration limit, MakeFailure timedOut) {
  Completer<T> result(loop);
  spawn(loop, detail::settle(std::move(operation), result));
  // Made before the co_await: g++ 12 destroys some temporaries of a co_await expression twice.
  Task<T> limited = withTimeout(loop, result, limit, std::move(timedOut));
  co_return co_await std::move(limited);
}

}  // namespace pellora
