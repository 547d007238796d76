#pragma once

#include <atomic>
#include <coroutine>
#include <functional>
#include <memory>
#include <unordered_set>

#include "async/clock.h"
#include "async/workers.h"

namespace pellora {

// The one loop the application logic runs on. Work is posted to it or scheduled for a time
// point; everything it runs, runs on the loop's thread, one piece at a time, so the logic on
// top of it needs no locks.
//
// Besides the queue, the loop owns the two things whose lifetime must end with it: the worker
// pool behind runOnWorker, and the coroutines started with spawn. Destroying a loop stops the
// workers, then destroys every detached coroutine that is still suspended (which cancels its
// timers and detaches its completers), then drops the work that never ran.
class EventLoop {
 public:
  EventLoop();
  virtual ~EventLoop();
  EventLoop(const EventLoop&) = delete;
  EventLoop& operator=(const EventLoop&) = delete;

  // Runs `work` on the loop thread after everything already posted. Safe from any thread.
  virtual void post(std::function<void()> work) = 0;

  // Runs `work` on the loop thread once now() has reached `at` (never earlier). Timers due at
  // the same time run in the order they were scheduled. Loop thread only.
  virtual TimerId schedule(TimePoint at, std::function<void()> work) = 0;

  // Forgets a timer that has not run yet; unknown or finished ids are ignored. Loop thread only.
  virtual void cancel(TimerId id) = 0;

  virtual TimePoint now() const = 0;

  Workers& workers() { return workers_; }

  // Work running off the loop (on a worker, in a thread of its own) that will post back to
  // it: the test loop does not call itself idle while any is pending. Thread-safe.
  void beginElsewhere();
  void endElsewhere();
  std::size_t pendingElsewhere() const { return elsewhere_.load(); }

  // Bookkeeping for spawn: a detached coroutine is adopted until it finishes.
  void adopt(std::coroutine_handle<> root);
  void release(std::coroutine_handle<> root);

 protected:
  // Every derived destructor calls this first, while the derived loop still works: detached
  // coroutines cancel their timers through it as they are destroyed.
  void shutdown();

  // Called from any thread when work elsewhere has ended.
  virtual void elsewhereEnded() {}

 private:
  std::atomic<std::size_t> elsewhere_{0};
  Workers workers_;
  std::unordered_set<void*> detached_;
  bool shutDown_ = false;
};

}  // namespace pellora
