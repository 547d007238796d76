#pragma once

#include <gtest/gtest.h>

#include <QEventLoop>
#include <QTimer>
#include <chrono>
#include <exception>
#include <optional>
#include <stdexcept>
#include <string>
#include <type_traits>

#include "async/event_loop.h"
#include "async/spawn.h"
#include "async/task.h"

namespace pellora::test_support {

// Runs Qt's loop until `done` answers true or `limit` has passed; answers whether `done` did.
// Real time: what the tests wait for (D-Bus, sockets, other processes) is real; the limit only
// bounds a hang.
template <typename Done>
bool spinUntil(Done done, std::chrono::milliseconds limit = std::chrono::seconds(20)) {
  if (done()) return true;
  QEventLoop spin;
  QTimer poll;
  QObject::connect(&poll, &QTimer::timeout, &spin, [&] {
    if (done()) spin.quit();
  });
  poll.start(1);
  QTimer::singleShot(static_cast<int>(limit.count()), &spin, &QEventLoop::quit);
  spin.exec();
  return done();
}

// Runs `task` on `loop` (a loop on Qt) to its end and answers its value or rethrows its failure.
// A task still running after `limit` throws std::runtime_error("timed out").
template <typename T>
T runOn(EventLoop& loop, Task<T> task, std::chrono::milliseconds limit = std::chrono::seconds(30)) {
  std::optional<std::conditional_t<std::is_void_v<T>, bool, T>> value;
  std::exception_ptr failure;
  bool finished = false;
  auto body = [](Task<T> inner, auto& result, std::exception_ptr& failed,
                 bool& ended) -> Task<void> {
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
  spawn(loop, body(std::move(task), value, failure, finished));
  if (!spinUntil([&] { return finished; }, limit)) {
    throw std::runtime_error("timed out");
  }
  if (failure) std::rethrow_exception(failure);
  if constexpr (!std::is_void_v<T>) return std::move(*value);
}

// Runs `task` on `loop` (a loop on Qt) and answers its failure's message, "" for success. A task
// still running after `limit` is a hang: it fails the test instead of blocking it.
template <typename T>
std::string outcomeOnQt(EventLoop& loop, Task<T> task, std::chrono::milliseconds limit) {
  std::optional<std::string> result;
  auto body = [](Task<T> inner, std::optional<std::string>& out) -> Task<void> {
    try {
      co_await std::move(inner);
      out = "";
    } catch (const std::exception& failure) {
      out = failure.what();
    }
  };
  spawn(loop, body(std::move(task), result));
  spinUntil([&] { return result.has_value(); }, limit);
  if (!result) ADD_FAILURE() << "the operation did not end in time";
  return result.value_or("(hung)");
}

}  // namespace pellora::test_support
