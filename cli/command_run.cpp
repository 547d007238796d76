/*
 * Starts a command's work from inside the running Qt loop and turns its outcome into an exit code:
 * a finished task and an escaped exception both go through end(), which stores the status before
 * it quits the loop.
 */
#include "cli/command_run.h"

#include <QCoreApplication>
#include <exception>
#include <iostream>

#include "async/spawn.h"

namespace pellora::cli {

int CommandRun::run(std::function<Task<int>()> start) {
  loop_.post([this, start = std::move(start)] {
    spawn(loop_, finish(start()), [this](std::exception_ptr failure) {
      try {
        std::rethrow_exception(failure);
      } catch (const std::exception& error) {
        std::cerr << error.what() << '\n';
      } catch (...) {
        std::cerr << "unknown failure\n";
      }
      end(1);
    });
  });
  QCoreApplication::exec();
  return status_;
}

void CommandRun::end(int status) {
  status_ = status;
  QCoreApplication::quit();
}

Task<void> CommandRun::finish(Task<int> work) {
  const int status = co_await std::move(work);
  end(status);
}

}  // namespace pellora::cli
