#pragma once

#include <gtest/gtest.h>

#include <QEventLoop>
#include <QTimer>
#include <chrono>
#include <exception>
#include <optional>
#include <string>

#include "async/event_loop.h"
#include "async/spawn.h"
#include "async/task.h"

namespace pellora::test_support {

// Runs Qt's loop until `done` answers true or `limit` has passed. Real time: the limit only
// bounds a hang.
template <typename Done>
void spinQtUntil(Done done, std::chrono::milliseconds limit) {
  QEventLoop spin;
  QTimer poll;
  QObject::connect(&poll, &QTimer::timeout, &spin, [&] {
    if (done()) spin.quit();
  });
  poll.start(1);
  QTimer::singleShot(static_cast<int>(limit.count()), &spin, &QEventLoop::quit);
  if (!done()) spin.exec();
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
  spinQtUntil([&] { return result.has_value(); }, limit);
  if (!result) ADD_FAILURE() << "the operation did not end in time";
  return result.value_or("(hung)");
}

}  // namespace pellora::test_support
