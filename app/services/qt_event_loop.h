#pragma once

#include <QObject>
#include <unordered_map>

#include "async/event_loop.h"

class QTimer;

namespace pellora {

// The event loop of the running program: Qt's own loop on the thread that creates this object,
// with precise timers. Work posted from other threads is queued to that thread.
class QtEventLoop final : public EventLoop {
 public:
  QtEventLoop();
  ~QtEventLoop() override;

  void post(std::function<void()> work) override;
  TimerId schedule(TimePoint at, std::function<void()> work) override;
  void cancel(TimerId id) override;
  TimePoint now() const override;

 private:
  void arm(TimerId id, TimePoint at);

  QObject context_;
  TimerId nextTimer_ = 1;
  struct Timer {
    QTimer* timer;
    TimePoint at;
    std::function<void()> work;
  };
  std::unordered_map<TimerId, Timer> timers_;
};

}  // namespace pellora
