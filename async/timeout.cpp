#include "async/timeout.h"

#include <utility>

#include "async/spawn.h"

// Plain functions rather than templates in the header: clang 14 cannot build coroutine templates
// instantiated across files under the sanitizers ("Cannot represent a difference across
// sections").

namespace pellora {

namespace {

struct TimerGuard {
  EventLoop& loop;
  TimerId timer;
  ~TimerGuard() { loop.cancel(timer); }
};

Task<void> settle(Task<void> operation, Completer<void> result) {
  try {
    co_await std::move(operation);
    result.complete();
  } catch (...) {
    result.fail(std::current_exception());
  }
}

}  // namespace

Task<void> withTimeout(EventLoop& loop, Completer<void> pending, Duration limit,
                       MakeFailure timedOut) {
  const TimerGuard guard{
      loop, loop.schedule(loop.now() + limit, [pending, timedOut = std::move(timedOut)]() mutable {
        pending.fail(timedOut());
      })};
  co_await pending;
}

Task<void> withTimeout(EventLoop& loop, Task<void> operation, Duration limit,
                       MakeFailure timedOut) {
  Completer<void> result(loop);
  spawn(loop, settle(std::move(operation), result));
  // Made before the co_await: g++ 12 destroys some temporaries of a co_await expression twice.
  Task<void> limited = withTimeout(loop, result, limit, std::move(timedOut));
  co_await std::move(limited);
}

}  // namespace pellora
