#include "async/qt/qt_event_loop.h"

#include <QMetaObject>
#include <chrono>

namespace pellora {

QtEventLoop::QtEventLoop() : alarm_([this] { runDueTimers(); }) {}

QtEventLoop::~QtEventLoop() {
  shutdown();
}

void QtEventLoop::post(std::function<void()> work) {
  QMetaObject::invokeMethod(&context_, std::move(work), Qt::QueuedConnection);
}

TimePoint QtEventLoop::now() const {
  return std::chrono::time_point_cast<Duration>(std::chrono::steady_clock::now());
}

TimerId QtEventLoop::schedule(TimePoint at, std::function<void()> work) {
  const TimerId id = nextTimer_++;
  const auto placed = timers_.emplace(std::pair(at, id), std::move(work)).first;
  dueTimes_.emplace(id, at);
  if (placed == timers_.begin()) alarm_.setFor(at);
  return id;
}

void QtEventLoop::cancel(TimerId id) {
  const auto found = dueTimes_.find(id);
  if (found == dueTimes_.end()) return;
  timers_.erase(std::pair(found->second, id));
  dueTimes_.erase(found);
  // The alarm may still ring for it; it then finds nothing due and waits for the next timer.
}

void QtEventLoop::runDueTimers() {
  // The timers due as the alarm rang, in order. Timers they schedule (ids from `limit` on) wait
  // for the alarm's next ring, so a timer that keeps scheduling itself at once cannot keep the
  // loop from its events.
  const TimePoint reached = now();
  const TimerId limit = nextTimer_;
  while (!timers_.empty()) {
    const auto first = timers_.begin();
    const auto [at, id] = first->first;
    if (at > reached || id >= limit) break;
    auto work = std::move(first->second);
    timers_.erase(first);
    dueTimes_.erase(id);
    work();
  }
  if (!timers_.empty()) alarm_.setFor(timers_.begin()->first.first);
}

}  // namespace pellora
