/*
 * Awaits a lazy task inside a self-owned coroutine and passes any exception that escapes it to a
 * callback, which by default logs it and aborts.
 */
#include "async/spawn.h"

#include <iostream>
#include <stdexcept>

namespace pellora {

namespace detail {

// The unnamed loop reaches the promise's constructor; the task and callback are by value so that
// this frame keeps them across suspensions.
Detached runDetached(EventLoop&, Task<void> task, std::function<void(std::exception_ptr)> failed) {
  std::exception_ptr failure;
  try {
    co_await std::move(task);
  } catch (...) {
    failure = std::current_exception();
  }
  // Outside the try, so an exception thrown by `failed` itself ends in std::terminate.
  if (failure) failed(failure);
}

}  // namespace detail

void spawn(EventLoop& loop, Task<void> task, std::function<void(std::exception_ptr)> failed) {
  detail::runDetached(loop, std::move(task), std::move(failed));
}

void spawn(EventLoop& loop, Task<void> task) {
  spawn(loop, std::move(task), [](std::exception_ptr failure) {
    try {
      std::rethrow_exception(failure);
    } catch (const std::exception& error) {
      std::cerr << "Pellora: a detached operation failed: " << error.what() << std::endl;
    } catch (...) {
      std::cerr << "Pellora: a detached operation failed" << std::endl;
    }
    std::abort();
  });
}

}  // namespace pellora
