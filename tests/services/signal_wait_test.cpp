// Waiting for Qt signals from coroutines: the handlers settle the wait, and end with it.
#include "app/services/signal_wait.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QObject>
#include <QString>
#include <optional>

#include "async/spawn.h"
#include "async/virtual_loop.h"

namespace pellora {
namespace {

TEST(SignalWait, AHandlerSettlesTheWaitAndNoHandlerOutlivesIt) {
  VirtualLoop loop;
  QObject sender;
  int calls = 0;
  std::optional<QString> got;
  spawn(loop,
        [](EventLoop& l, QObject& from, int& count, std::optional<QString>& out) -> Task<void> {
          SignalWait<QString> named(l);
          named.on(&from, &QObject::objectNameChanged,
                   [&count](Completer<QString>& result, const QString& name) {
                     // Counts before it filters, so calls shows that the handler ran for "other"
                     // too, although that name leaves the wait open.
                     ++count;
                     if (name.startsWith(QStringLiteral("label"))) result.complete(name);
                   });
          out = co_await named;
        }(loop, sender, calls, got));
  // Lets the coroutine reach its co_await before the names change.
  loop.runUntilIdle();
  sender.setObjectName(QStringLiteral("other"));
  sender.setObjectName(QStringLiteral("label 1"));
  // Completing the result is not enough: the loop has to run again for the coroutine to resume and
  // store the name.
  loop.runUntilIdle();
  EXPECT_EQ(got, QStringLiteral("label 1"));
  EXPECT_EQ(calls, 2);

  sender.setObjectName(QStringLiteral("label 2"));
  EXPECT_EQ(calls, 2) << "the wait is over: its handler is disconnected";
}

TEST(SignalWait, AWaitDestroyedBeforeItsSignalDisconnects) {
  QObject sender;
  int calls = 0;
  {
    // The loop ends with this block while the wait is still pending. The sender and the counter
    // are declared outside, so they outlive it and can reveal a handler left connected.
    VirtualLoop loop;
    spawn(loop, [](EventLoop& l, QObject& from, int& count) -> Task<void> {
      SignalWait<void> wait(l);
      wait.on(&from, &QObject::objectNameChanged,
              [&count](Completer<void>&, const QString&) { ++count; });
      co_await wait;
    }(loop, sender, calls));
    loop.runUntilIdle();
  }
  // A handler still connected would raise calls to 1 here.
  sender.setObjectName(QStringLiteral("after"));
  EXPECT_EQ(calls, 0);
}

}  // namespace
}  // namespace pellora
