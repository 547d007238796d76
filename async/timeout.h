#pragma once

#include <exception>
#include <functional>

#include "async/clock.h"
#include "async/completer.h"
#include "async/event_loop.h"
#include "async/task.h"

namespace pellora {

// Makes the failure a wait ends with once its time limit has passed.
using MakeFailure = std::function<std::exception_ptr()>;

// Awaits `pending`, or fails with what `timedOut` makes once `limit` of loop time has passed
// without a result. The timer goes when the wait ends, however it ends (also when the awaiting
// coroutine is destroyed). Whatever would have completed `pending` later finds it already
// failed, and its result is dropped.
Task<void> withTimeout(EventLoop& loop, Completer<void> pending, Duration limit,
                       MakeFailure timedOut);

// As above for an operation that cannot be taken back (a write handed to the system, say): it
// starts when the returned task is awaited, runs detached on the loop, and goes on unobserved
// after the limit.
Task<void> withTimeout(EventLoop& loop, Task<void> operation, Duration limit, MakeFailure timedOut);

}  // namespace pellora
