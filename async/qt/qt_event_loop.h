#pragma once

#include <QObject>
#include <functional>
#include <map>
#include <unordered_map>
#include <utility>

#include "async/event_loop.h"
#include "async/qt/alarm.h"

namespace pellora {

// The event loop of the running program: Qt's own loop on the thread that creates this object.
// Work posted from other threads is queued to that thread. Timers wait in one queue, in the
// order they are due, behind a single precise alarm set for the earliest.
class QtEventLoop final : public EventLoop {
 public:
  QtEventLoop();
  ~QtEventLoop() override;

  void post(std::function<void()> work) override;
  TimerId schedule(TimePoint at, std::function<void()> work) override;
  void cancel(TimerId id) override;
  TimePoint now() const override;

 private:
  void runDueTimers();

  QObject context_;
  TimerId nextTimer_ = 1;
  // Ordered by due time, then by id, so timers due together run in the order they were made.
  std::map<std::pair<TimePoint, TimerId>, std::function<void()>> timers_;
  std::unordered_map<TimerId, TimePoint> dueTimes_;
  Alarm alarm_;
};

}  // namespace pellora
