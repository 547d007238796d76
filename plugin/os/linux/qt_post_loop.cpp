/*
 * Runs posted work and one-shot timers on Qt's event loop, using a context object whose thread
 * decides where they run. timers_ holds a timer until it fires or is cancelled, whichever comes
 * first.
 */
#include "plugin/os/linux/qt_post_loop.h"

#include <QMetaObject>
#include <QTimer>
#include <chrono>

namespace kelvaro::os {

QtPostLoop::QtPostLoop() = default;

QtPostLoop::~QtPostLoop() {
  shutdown();
  for (auto& [id, timer] : timers_) delete timer;
}

void QtPostLoop::post(std::function<void()> work) {
  QMetaObject::invokeMethod(&context_, std::move(work), Qt::QueuedConnection);
}

pellora::TimerId QtPostLoop::schedule(pellora::TimePoint at, std::function<void()> work) {
  const pellora::TimerId id = next_timer_++;
  auto* timer = new QTimer(&context_);
  timer->setSingleShot(true);
  timer->setTimerType(Qt::PreciseTimer);
  QObject::connect(timer, &QTimer::timeout, &context_, [this, id, work = std::move(work)] {
    // The entry is removed before the work runs, so cancelling this id from inside the work finds
    // nothing. The timer is still emitting its signal here, hence deleteLater and not delete.
    const auto found = timers_.find(id);
    if (found == timers_.end()) return;
    found->second->deleteLater();
    timers_.erase(found);
    work();
  });
  // Rounded up so that the timer is not set short: 1.2 ms becomes 2 ms, and a time already past
  // becomes 0.
  const auto wait = std::chrono::ceil<std::chrono::milliseconds>(at - now());
  timer->start(static_cast<int>(std::max<std::int64_t>(0, wait.count())));
  timers_.emplace(id, timer);
  return id;
}

void QtPostLoop::cancel(pellora::TimerId id) {
  const auto found = timers_.find(id);
  if (found == timers_.end()) return;
  found->second->stop();
  found->second->deleteLater();
  timers_.erase(found);
}

pellora::TimePoint QtPostLoop::now() const {
  return pellora::TimePoint(std::chrono::steady_clock::now().time_since_epoch());
}

}  // namespace kelvaro::os
