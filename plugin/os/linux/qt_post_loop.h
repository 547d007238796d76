#pragma once

#include <QObject>
#include <unordered_map>

#include "async/event_loop.h"

class QTimer;

namespace kelvaro::os {

// The Qt loop of the thread that creates this object, seen as an EventLoop: the BlueZ back-end
// completes its operations through it, so every continuation runs on that (the UI) thread, after
// the D-Bus reply or socket event that caused it has been handled.
class QtPostLoop final : public pellora::EventLoop {
 public:
  QtPostLoop();
  ~QtPostLoop() override;

  void post(std::function<void()> work) override;
  pellora::TimerId schedule(pellora::TimePoint at, std::function<void()> work) override;
  void cancel(pellora::TimerId id) override;
  pellora::TimePoint now() const override;

 private:
  QObject context_;
  pellora::TimerId next_timer_ = 1;
  std::unordered_map<pellora::TimerId, QTimer*> timers_;
};

}  // namespace kelvaro::os
