#include "async/qt/alarm.h"

#include <algorithm>
#include <chrono>

#if defined(__linux__)
#include <sys/timerfd.h>
#include <unistd.h>

#include <QSocketNotifier>
#include <cerrno>
#include <cstdint>
#include <system_error>
#else
#include <QTimer>
#include <climits>
#include <cstdint>
#endif

namespace pellora {

#if defined(__linux__)

// A timerfd on CLOCK_MONOTONIC, the clock std::chrono::steady_clock reads, set to absolute times.
struct Alarm::Source {
  int fd = -1;
  std::unique_ptr<QSocketNotifier> notifier;

  ~Source() {
    notifier.reset();
    if (fd >= 0) ::close(fd);
  }

  void arm(std::chrono::nanoseconds since_boot) {
    itimerspec setting{};
    setting.it_value.tv_sec = static_cast<time_t>(since_boot.count() / 1'000'000'000);
    setting.it_value.tv_nsec = static_cast<long>(since_boot.count() % 1'000'000'000);
    if (::timerfd_settime(fd, TFD_TIMER_ABSTIME, &setting, nullptr) != 0) {
      throw std::system_error(errno, std::generic_category(), "Cannot set the loop's timer");
    }
  }
};

Alarm::Alarm(std::function<void()> onRing)
    : onRing_(std::move(onRing)), source_(std::make_unique<Source>()) {
  source_->fd = ::timerfd_create(CLOCK_MONOTONIC, TFD_NONBLOCK | TFD_CLOEXEC);
  if (source_->fd < 0) {
    throw std::system_error(errno, std::generic_category(), "Cannot make the loop's timer");
  }
  source_->notifier = std::make_unique<QSocketNotifier>(source_->fd, QSocketNotifier::Read);
  QObject::connect(source_->notifier.get(), &QSocketNotifier::activated, [this] {
    // Reading takes the expiry away, so the descriptor stops being readable.
    std::uint64_t expiries = 0;
    const auto read = ::read(source_->fd, &expiries, sizeof expiries);
    // Nothing to read: the alarm was set again or cleared after it rang.
    if (read != static_cast<ssize_t>(sizeof expiries)) return;
    onRing_();
  });
}

Alarm::~Alarm() = default;

void Alarm::setFor(TimePoint at) {
  // A zero time would disarm the timer; the earliest time the kernel takes is one nanosecond.
  source_->arm(std::max(at.time_since_epoch(), std::chrono::nanoseconds(1)));
}

void Alarm::clear() {
  source_->arm(std::chrono::nanoseconds(0));
}

#else

// Elsewhere, Qt's precise timer, in whole milliseconds rounded up, waiting out any rest.
struct Alarm::Source {
  QTimer timer;
  TimePoint at{};
};

Alarm::Alarm(std::function<void()> onRing)
    : onRing_(std::move(onRing)), source_(std::make_unique<Source>()) {
  source_->timer.setSingleShot(true);
  source_->timer.setTimerType(Qt::PreciseTimer);
  QObject::connect(&source_->timer, &QTimer::timeout, [this] {
    if (std::chrono::steady_clock::now() < source_->at) {
      setFor(source_->at);
      return;
    }
    onRing_();
  });
}

Alarm::~Alarm() = default;

void Alarm::setFor(TimePoint at) {
  source_->at = at;
  const auto wait = at - std::chrono::steady_clock::now();
  const auto ms = std::chrono::ceil<std::chrono::milliseconds>(wait);
  source_->timer.start(static_cast<int>(std::clamp<std::int64_t>(ms.count(), 0, INT_MAX)));
}

void Alarm::clear() {
  source_->timer.stop();
}

#endif

}  // namespace pellora
