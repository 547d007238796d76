/*
 * Drives posted work and timers against a clock that only its caller moves. The posted queue is
 * shared with other threads under mutex_, while timers and clock have no lock and belong to the
 * driving thread. Each step drains the queue, jumps to the earliest timer, runs it and drains
 * again.
 */
#include "async/virtual_loop.h"

namespace pellora {

VirtualLoop::VirtualLoop() = default;

VirtualLoop::~VirtualLoop() {
  shutdown();
}

void VirtualLoop::post(std::function<void()> work) {
  {
    std::lock_guard lock(mutex_);
    posted_.push_back(std::move(work));
  }
  wakeUp_.notify_all();
}

TimerId VirtualLoop::schedule(TimePoint at, std::function<void()> work) {
  const TimerId id = nextTimer_++;
  timers_.emplace(id, Timer{at, std::move(work)});
  // Ids increase, so timers set for the same time run in the order they were scheduled.
  order_.emplace(at, id);
  return id;
}

void VirtualLoop::cancel(TimerId id) {
  auto found = timers_.find(id);
  if (found == timers_.end()) return;
  order_.erase({found->second.at, id});
  timers_.erase(found);
}

void VirtualLoop::elsewhereEnded() {
  // Taking the lock orders this wake-up after the waiter's check, so none is lost.
  { std::lock_guard lock(mutex_); }
  wakeUp_.notify_all();
}

void VirtualLoop::runUntilIdle() {
  std::unique_lock lock(mutex_);
  for (;;) {
    if (posted_.empty()) {
      if (pendingElsewhere() == 0) return;
      wakeUp_.wait(lock, [this] { return !posted_.empty() || pendingElsewhere() == 0; });
      continue;
    }
    auto work = std::move(posted_.front());
    posted_.pop_front();
    // Released because work that posts would otherwise lock mutex_ twice on this thread.
    lock.unlock();
    work();
    work = nullptr;
    lock.lock();
  }
}

bool VirtualLoop::runNextTimer(TimePoint limit) {
  runUntilIdle();
  if (order_.empty() || order_.begin()->first > limit) return false;
  const auto [at, id] = *order_.begin();
  order_.erase(order_.begin());
  auto found = timers_.find(id);
  auto work = std::move(found->second.work);
  timers_.erase(found);
  // An overdue timer never turns the clock back: due at 3 with now_ at 5, it runs at 5.
  if (at > now_) now_ = at;
  work();
  runUntilIdle();
  return true;
}

void VirtualLoop::advanceTo(TimePoint at) {
  while (runNextTimer(at)) {
  }
  if (at > now_) now_ = at;
}

void VirtualLoop::advance(Duration duration) {
  advanceTo(now_ + duration);
}

}  // namespace pellora
