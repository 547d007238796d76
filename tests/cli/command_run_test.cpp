// A command's work on the Qt loop: its exit code, a failure that escapes it, and an early end.
#include "cli/command_run.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <stdexcept>

#include "async/completer.h"
#include "async/qt/qt_event_loop.h"
#include "tests/support/qt_application.h"

namespace pellora::cli {
namespace {

// Gives `code` once the loop has answered it on a later turn.
Task<int> answeredLater(EventLoop& loop, int code) {
  Completer<int> answer(loop);
  loop.post([answer, code]() mutable { answer.complete(code); });
  co_return co_await answer;
}

// Fails, at once or after waiting for the loop.
Task<int> failing(EventLoop& loop, bool waits) {
  if (waits) co_await answeredLater(loop, 0);
  throw std::runtime_error("The settings cannot be read.");
}

// Asks the run to end early, then waits for something that never comes.
Task<int> endedWhileWaiting(EventLoop& loop, CommandRun& run) {
  Completer<int> never(loop);
  loop.post([&run] { run.end(1); });
  co_return co_await never;
}

class CommandRunTest : public testing::Test {
 protected:
  static void SetUpTestSuite() { test_support::useQtApplication(); }
  QtEventLoop loop_;
};

TEST_F(CommandRunTest, GivesTheWorksExitCodeOnceItHasWaited) {
  CommandRun run(loop_);
  EXPECT_EQ(run.run([this] { return answeredLater(loop_, 3); }), 3);
}

TEST_F(CommandRunTest, AFailureThatEscapesTheWorkIsToldAndGivesOne) {
  for (const bool waits : {false, true}) {
    SCOPED_TRACE(waits ? "after waiting" : "at once");
    CommandRun run(loop_);
    testing::internal::CaptureStderr();
    const int status = run.run([this, waits] { return failing(loop_, waits); });
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "The settings cannot be read.\n");
    EXPECT_EQ(status, 1);
  }
}

TEST_F(CommandRunTest, EndsEarlyWithTheCodeGivenWhileTheWorkWaits) {
  CommandRun run(loop_);
  EXPECT_EQ(run.run([this, &run] { return endedWhileWaiting(loop_, run); }), 1);
}

}  // namespace
}  // namespace pellora::cli
