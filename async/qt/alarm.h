#pragma once

#include <functional>
#include <memory>

#include "async/clock.h"

class QObject;

namespace pellora {

// Rings once at a time point of the steady clock, on the Qt loop of the thread that made it.
// Qt's own timers count whole milliseconds and may wake most of a millisecond late; on Linux
// this one is a kernel timer the loop polls like a socket, so it rings within microseconds of
// the time set. Loop thread only.
class Alarm {
 public:
  explicit Alarm(std::function<void()> onRing);
  ~Alarm();
  Alarm(const Alarm&) = delete;
  Alarm& operator=(const Alarm&) = delete;

  // Rings at `at` (at once for a time already past), replacing the time set before.
  void setFor(TimePoint at);
  // Does not ring until set again.
  void clear();

 private:
  struct Source;
  std::function<void()> onRing_;
  std::unique_ptr<Source> source_;
};

}  // namespace pellora
