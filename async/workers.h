#pragma once

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

namespace pellora {

// A small pool of worker threads for pure computations (picture conversion and the like), or,
// with one thread, a thread that owns something not to be touched from elsewhere (a PDF
// document). Jobs own copies of their inputs and hand their results back to the loop
// themselves; jobs run in the order submitted when there is one thread.
class Workers {
 public:
  // At most `maxThreads` threads (0: one per processor), started when needed.
  explicit Workers(std::size_t maxThreads = 0);
  ~Workers();
  Workers(const Workers&) = delete;
  Workers& operator=(const Workers&) = delete;

  // Thread-safe. Ignored once the pool has stopped.
  void submit(std::function<void()> job);

  // Jobs submitted and not yet finished (queued or running).
  std::size_t outstanding() const;

  // Blocks until no job is queued or running (jobs that jobs submit included). For tests and
  // shutdown paths that must know the pool is quiet; never call it from a job.
  void waitUntilIdle();

  // Drops queued jobs, waits for running ones and joins every thread. Idempotent.
  void stop();

 private:
  void workLoop();

  std::size_t maxThreads_;
  mutable std::mutex mutex_;
  std::condition_variable ready_;
  std::condition_variable idle_;
  std::deque<std::function<void()>> jobs_;
  std::vector<std::thread> threads_;
  std::size_t outstanding_ = 0;
  std::size_t idleThreads_ = 0;
  bool stopping_ = false;
};

}  // namespace pellora
