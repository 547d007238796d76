#pragma once

#include <coroutine>
#include <exception>
#include <memory>
#include <optional>
#include <type_traits>
#include <utility>

#include "async/event_loop.h"
#include "async/outcome.h"
#include "async/task.h"

namespace pellora {

namespace detail {

template <typename R>
struct WorkerResult {
  Outcome<R> outcome;
  std::coroutine_handle<> waiter;
};

template <typename F>
class WorkerAwaiter {
 public:
  using Result = std::invoke_result_t<F&>;

  WorkerAwaiter(Workers& workers, EventLoop& loop, F fn)
      : workers_(&workers), loop_(&loop), fn_(std::move(fn)) {}
  WorkerAwaiter(const WorkerAwaiter&) = delete;
  WorkerAwaiter& operator=(const WorkerAwaiter&) = delete;
  ~WorkerAwaiter() {
    // Destroyed while waiting only when the loop shuts down; the job must then not resume us.
    if (result_) result_->waiter = {};
  }

  bool await_ready() const noexcept { return false; }

  void await_suspend(std::coroutine_handle<> awaiting) {
    result_ = std::make_shared<WorkerResult<Result>>();
    result_->waiter = awaiting;
    // Counts as pending for the loop until the job has posted its result, or has been dropped
    // unrun by a pool that stopped: the token ends with the job either way.
    loop_->beginElsewhere();
    auto pending = std::shared_ptr<void>(nullptr, [loop = loop_](void*) { loop->endElsewhere(); });
    workers_->submit([loop = loop_, fn = std::move(fn_), result = result_, pending]() mutable {
      result->outcome.capture(fn);
      loop->post([result] {
        if (auto handle = std::exchange(result->waiter, {})) handle.resume();
      });
      pending.reset();
    });
  }

  Result await_resume() {
    auto result = std::exchange(result_, nullptr);
    return result->outcome.take();
  }

 private:
  Workers* workers_;
  EventLoop* loop_;
  F fn_;
  std::shared_ptr<WorkerResult<Result>> result_;
};

}  // namespace detail

// Runs `fn` on a worker thread and continues the awaiting coroutine on the loop thread with its
// result (or its failure). `fn` must be self-contained: it owns copies of its inputs and
// touches nothing the loop thread uses, and its result is moved back as a whole.
template <typename F>
auto runOnWorker(EventLoop& loop, F fn) -> Task<std::invoke_result_t<F&>> {
  co_return co_await detail::WorkerAwaiter<F>(loop.workers(), loop, std::move(fn));
}

// As runOnWorker, on a given pool: with a one-thread pool, a thread that owns some state.
template <typename F>
auto runOn(Workers& workers, EventLoop& loop, F fn) -> Task<std::invoke_result_t<F&>> {
  co_return co_await detail::WorkerAwaiter<F>(workers, loop, std::move(fn));
}

}  // namespace pellora
