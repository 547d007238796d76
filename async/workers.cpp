/*
 * Runs queued jobs on threads that submit adds one at a time, when none is idle and the limit
 * allows. All state sits behind mutex_, which is released while a job runs. A job stays in
 * outstanding_ until its function object is gone, and the count reaching zero wakes waitUntilIdle.
 */
#include "async/workers.h"

#include <algorithm>

namespace pellora {

Workers::Workers(std::size_t maxThreads)
    : maxThreads_(maxThreads != 0 ? maxThreads
                                  : std::max<std::size_t>(1, std::thread::hardware_concurrency())) {
}

Workers::~Workers() {
  stop();
}

void Workers::submit(std::function<void()> job) {
  std::lock_guard lock(mutex_);
  if (stopping_) return;
  jobs_.push_back(std::move(job));
  ++outstanding_;
  // Threads start on demand: most runs of the program never need more than one.
  if (idleThreads_ == 0 && threads_.size() < maxThreads_) {
    threads_.emplace_back([this] { workLoop(); });
  } else {
    ready_.notify_one();
  }
}

std::size_t Workers::outstanding() const {
  std::lock_guard lock(mutex_);
  return outstanding_;
}

void Workers::waitUntilIdle() {
  std::unique_lock lock(mutex_);
  idle_.wait(lock, [this] { return outstanding_ == 0; });
}

void Workers::stop() {
  std::vector<std::thread> threads;
  {
    std::lock_guard lock(mutex_);
    if (stopping_ && threads_.empty()) return;
    stopping_ = true;
    // Only queued jobs leave the count here: with 5 outstanding and 3 queued, the 2 running ones
    // subtract themselves later.
    outstanding_ -= jobs_.size();
    jobs_.clear();
    threads.swap(threads_);
  }
  ready_.notify_all();
  idle_.notify_all();
  // Joined without the lock, since each thread needs mutex_ to leave workLoop.
  for (auto& thread : threads) thread.join();
}

void Workers::workLoop() {
  std::unique_lock lock(mutex_);
  for (;;) {
    ++idleThreads_;
    ready_.wait(lock, [this] { return stopping_ || !jobs_.empty(); });
    --idleThreads_;
    if (jobs_.empty()) return;  // stopping
    auto job = std::move(jobs_.front());
    jobs_.pop_front();
    lock.unlock();
    job();
    job = nullptr;
    lock.lock();
    if (--outstanding_ == 0) idle_.notify_all();
  }
}

}  // namespace pellora
