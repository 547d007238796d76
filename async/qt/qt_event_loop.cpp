#include "async/qt/qt_event_loop.h"

#include <QMetaObject>
#include <chrono>
#include <vector>

namespace pellora {

QtEventLoop::QtEventLoop() : alarm_([this] { runDueTimers(); }) {}

QtEventLoop::~QtEventLoop() { shutdown(); }

void QtEventLoop::post(std::function<void()> work) {
  QMetaObject::invokeMethod(&context_, std::move(work), Qt::QueuedConnection);
}

TimePoint QtEventLoop::now() const {
  return std::chrono::time_point_cast<Duration>(std::chrono::steady_clock::now());
}

TimerId QtEventLoop::schedule(TimePoint at, std::function<void()> work) {
  const TimerId id = nextTimer_++;
  const auto [placed, inserted] = timers_.emplace(std::pair(at, id), std::move(work));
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
  // The timers due as the alarm rang, in order. Timers they schedule wait for the alarm's next
  // ring, so a timer that keeps scheduling itself at once cannot keep the loop from its events.
  const TimePoint reached = now();
  std::vector<std::pair<TimePoint, TimerId>> due;
  for (const auto& [key, work] : timers_) {
    if (key.first > reached) break;
    due.push_back(key);
  }
  for (const auto& key : due) {
    const auto found = timers_.find(key);
    // Cancelled by a timer that ran before it.
    if (found == timers_.end()) continue;
    auto work = std::move(found->second);
    timers_.erase(found);
    dueTimes_.erase(key.second);
    work();
  }
  if (!timers_.empty()) alarm_.setFor(timers_.begin()->first.first);
}

}  // namespace pellora
