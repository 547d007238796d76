#pragma once

#include <chrono>
#include <string>
#include <vector>

#include "async/event_loop.h"
#include "async/task.h"

namespace pellora {

// What a finished command left: whether it started at all, its exit code and its output.
struct CommandResult {
  bool started = false;
  // 0 for success; -1 when it did not start, crashed or ran out of time.
  int exitCode = -1;
  std::string output;
  std::string errors;
};

// Runs `program` with exactly `arguments` (no shell: nothing in them is interpreted), in the C
// locale, and completes when it has ended; after `timeout` it is killed. On Qt's loop.
Task<CommandResult> runCommand(EventLoop& loop, std::string program,
                               std::vector<std::string> arguments,
                               std::chrono::milliseconds timeout);

}  // namespace pellora
