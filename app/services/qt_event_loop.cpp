/*
 * Runs posted and timed work through Qt: post queues a call on context_, while schedule keeps the
 * work in timers_ under a new id and has arm start a single-shot QTimer for it. The entry goes
 * when the work falls due or is cancelled.
 */
#include "app/services/qt_event_loop.h"

#include <QMetaObject>
#include <QTimer>
#include <algorithm>
#include <chrono>
#include <cstdint>

namespace pellora {

QtEventLoop::QtEventLoop() = default;

QtEventLoop::~QtEventLoop() {
  shutdown();
  for (auto& [id, timer] : timers_) delete timer.timer;
}

void QtEventLoop::post(std::function<void()> work) {
  QMetaObject::invokeMethod(&context_, std::move(work), Qt::QueuedConnection);
}

TimePoint QtEventLoop::now() const {
  return std::chrono::time_point_cast<Duration>(std::chrono::steady_clock::now());
}

TimerId QtEventLoop::schedule(TimePoint at, std::function<void()> work) {
  const TimerId id = nextTimer_++;
  auto* timer = new QTimer(&context_);
  timer->setSingleShot(true);
  timer->setTimerType(Qt::PreciseTimer);
  timers_.emplace(id, Timer{timer, at, std::move(work)});
  QObject::connect(timer, &QTimer::timeout, &context_, [this, id] {
    auto found = timers_.find(id);
    if (found == timers_.end()) return;
    // Qt counts whole milliseconds; should it wake a little early, wait out the rest.
    if (now() < found->second.at) {
      arm(id, found->second.at);
      return;
    }
    // Work is moved out and its entry erased before it runs, as it may itself schedule or cancel
    // and so change timers_.
    auto due = std::move(found->second.work);
    found->second.timer->deleteLater();
    timers_.erase(found);
    due();
  });
  arm(id, at);
  return id;
}

void QtEventLoop::arm(TimerId id, TimePoint at) {
  const auto remaining = at - now();
  // Rounded up, so 1.2 ms waits 2 ms. A past time gives 0; one beyond the int range waits the
  // maximum, then the timeout handler arms again.
  const auto ms = std::chrono::ceil<std::chrono::milliseconds>(remaining).count();
  timers_.at(id).timer->start(static_cast<int>(std::clamp<std::int64_t>(ms, 0, std::int64_t{INT32_MAX})));
}

void QtEventLoop::cancel(TimerId id) {
  auto found = timers_.find(id);
  if (found == timers_.end()) return;
  found->second.timer->stop();
  found->second.timer->deleteLater();
  timers_.erase(found);
}

}  // namespace pellora
