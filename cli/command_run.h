#pragma once

#include <functional>

#include "async/event_loop.h"
#include "async/task.h"

namespace pellora::cli {

// Runs a command's work on the Qt loop and gives its exit code. The work starts from inside the
// loop (a quit before the loop runs would be lost) and the loop ends when the work does; a
// failure that escapes the work is told on standard error and gives exit code 1.
class CommandRun {
 public:
  explicit CommandRun(EventLoop& loop) : loop_(loop) {}
  CommandRun(const CommandRun&) = delete;
  CommandRun& operator=(const CommandRun&) = delete;

  // Runs the work that `start` makes until it gives its exit code, or until end() is called.
  int run(std::function<Task<int>()> start);
  // Ends the run now with `status` (a stop signal while nothing is being sent); the work is
  // abandoned where it waits.
  void end(int status);

 private:
  Task<void> finish(Task<int> work);

  EventLoop& loop_;
  int status_ = 0;
};

}  // namespace pellora::cli
