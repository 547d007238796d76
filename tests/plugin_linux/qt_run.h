#pragma once

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QEventLoop>
#include <QGuiApplication>
#include <chrono>
#include <exception>
#include <functional>
#include <optional>
#include <stdexcept>

#include "async/spawn.h"
#include "async/task.h"
#include "tests/support/qt_application.h"

namespace kelvaro::os::bluez::testing {

// The Qt application every test of this suite needs (QtDBus and socket notifiers run on it; PDF
// writing and rendering need a GUI one, on the offscreen platform).
inline void ensureApplication() {
  pellora::test_support::useQtApplication<QGuiApplication>();
}

// Runs Qt's loop until `done` or `limit` has passed; false on time-out. Real time: D-Bus and
// sockets are real here; the limit only bounds a hang.
inline bool spinUntil(const std::function<bool()>& done,
                      std::chrono::milliseconds limit = std::chrono::seconds(20)) {
  const QDeadlineTimer deadline(limit.count());
  while (!done()) {
    if (deadline.hasExpired()) return false;
    QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents, 10);
  }
  return true;
}

// Runs `task` on `loop` (a loop on Qt) to its end and answers its value or rethrows its failure.
template <typename T>
T runOn(pellora::EventLoop& loop, pellora::Task<T> task,
        std::chrono::milliseconds limit = std::chrono::seconds(30)) {
  std::optional<std::conditional_t<std::is_void_v<T>, bool, T>> value;
  std::exception_ptr failure;
  bool finished = false;
  auto body = [](pellora::Task<T> inner, auto& result, std::exception_ptr& failed,
                 bool& ended) -> pellora::Task<void> {
    try {
      if constexpr (std::is_void_v<T>) {
        co_await std::move(inner);
        result.emplace(true);
      } else {
        result.emplace(co_await std::move(inner));
      }
    } catch (...) {
      failed = std::current_exception();
    }
    ended = true;
  };
  pellora::spawn(loop, body(std::move(task), value, failure, finished));
  if (!spinUntil([&] { return finished; }, limit)) {
    throw std::runtime_error("timed out");
  }
  if (failure) std::rethrow_exception(failure);
  if constexpr (!std::is_void_v<T>) return std::move(*value);
}

}  // namespace kelvaro::os::bluez::testing
