/*
 * Finds out whether pellora-printer is running and which queue serves a device, and sets both up
 * on request. Each public call first locates the program, then asks it for its status; the queue
 * is looked up in the state file, not through a command. Setting up also starts the user service
 * if needed, waits until it answers and adds a queue if the device has none. Steps that fail there
 * throw PrintProblem with text for the user.
 */
#include "app/services/system_printer/linux_system_printer.h"

#include <QCoreApplication>
#include <QFileInfo>
#include <QStandardPaths>
#include <fstream>
#include <sstream>

#include "app/core/print_problem.h"
#include "app/services/system_printer/command.h"
#include "async/sleep.h"

namespace pellora {

namespace {

constexpr const char* kProgramName = "pellora-printer";

// The first line a command wrote, for a message: what it said went wrong.
std::string firstLine(const CommandResult& result) {
  // Error output wins when there is some; a command that wrote only to standard output is quoted
  // from there.
  const std::string& text = result.errors.empty() ? result.output : result.errors;
  std::string line = text.substr(0, text.find('\n'));
  constexpr std::size_t kLongest = 200;
  if (line.size() > kLongest) line.resize(kLongest);
  return line;
}

// A file that cannot be opened reads as empty text, which queueFor then reports as no queue.
std::string readFile(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

}  // namespace

LinuxSystemPrinter::LinuxSystemPrinter(EventLoop& loop, Commands commands)
    : loop_(loop), commands_(std::move(commands)) {}

LinuxSystemPrinter::Commands LinuxSystemPrinter::installed(
    const std::filesystem::path& dataFolder) {
  Commands commands;
  commands.stateFile = dataFolder / "pellora-printer.state";
  return commands;
}

std::string LinuxSystemPrinter::program() const {
  QString found;
  // A configured program is taken or refused as it stands; the search below is not a fallback for
  // it.
  if (!commands_.program.empty()) {
    const QFileInfo given(QString::fromStdString(commands_.program));
    if (given.isFile() && given.isExecutable()) found = given.absoluteFilePath();
  } else {
    // The package puts pellora-printer beside the window's program, and links it into PATH.
    found = QStandardPaths::findExecutable(QString::fromUtf8(kProgramName),
                                           {QCoreApplication::applicationDirPath()});
    if (found.isEmpty()) found = QStandardPaths::findExecutable(QString::fromUtf8(kProgramName));
  }
  if (found.isEmpty()) {
    throw PrintProblem(
        "pellora-printer isn\u2019t installed. Install Pellora\u2019s package to print from "
        "other apps.");
  }
  return found.toStdString();
}

Task<bool> LinuxSystemPrinter::running(std::string program) {
  // "status" only asks: unlike the other sub-commands it never starts a server of its own. It
  // succeeds either way, and tells a running server by "Running" (in the C locale).
  std::vector<std::string> status = {"status"};
  const CommandResult result =
      co_await runCommand(loop_, program, std::move(status), kCommandTimeout);
  // Exit code 0 alone proves nothing, as a stopped server gives it too. A command that timed out
  // or could not start has -1 and counts as not running.
  co_return result.exitCode == 0 && result.output.starts_with("Running");
}

std::optional<std::string> LinuxSystemPrinter::queueFor(const std::string& deviceUri) const {
  // A few kilobytes, read at once.
  return queueInState(readFile(commands_.stateFile), deviceUri);
}

// Starts and adds nothing. The queue is read from the file even when no server runs, so the result
// can name a queue while running is false.
Task<SystemPrinterStatus> LinuxSystemPrinter::status(SystemPrinterQueue queue) {
  const std::string program = this->program();
  SystemPrinterStatus status;
  status.running = co_await running(program);
  status.queue = queueFor(queue.deviceUri);
  co_return status;
}

Task<SystemPrinterStatus> LinuxSystemPrinter::setUp(SystemPrinterQueue queue) {
  const std::string program = this->program();
  if (!co_await running(program)) {
    const std::vector<std::string> start = {"--user", "enable", "--now", commands_.service};
    const CommandResult started =
        co_await runCommand(loop_, commands_.systemctl, start, kCommandTimeout);
    if (started.exitCode != 0) {
      const std::string reason =
          started.started ? firstLine(started) : std::string("systemctl isn\u2019t available");
      throw PrintProblem("Couldn\u2019t start pellora-printer for you (" + reason +
                         "). Start it with \u201Cpellora-printer server\u201D, then set up "
                         "again.");
    }
    // The service has started once it answers.
    const TimePoint giveUp = loop_.now() + kStartTimeout;
    while (!co_await running(program)) {
      // The limit is checked only after a failed status, so the service is asked at least once;
      // with a pause of 250 ms, 10 s allow about 40 tries at most.
      if (loop_.now() >= giveUp) {
        throw PrintProblem(
            "pellora-printer didn\u2019t start. \u201Cjournalctl --user -u pellora-printer\u201D "
            "tells why.");
      }
      co_await sleep(loop_, kStartPoll);
    }
  }
  // The match is by device URI, so an existing queue under another name is kept and that name
  // returned.
  SystemPrinterStatus status{queueFor(queue.deviceUri), true};
  if (status.queue) co_return status;
  const std::vector<std::string> add = {"add",           "-d", queue.name,  "-v",
                                        queue.deviceUri, "-m", queue.driver};
  const CommandResult added = co_await runCommand(loop_, program, add, kCommandTimeout);
  if (added.exitCode != 0) {
    throw PrintProblem("pellora-printer couldn\u2019t add the printer (" + firstLine(added) + ").");
  }
  // This is the name passed to the command; the state file is not read again.
  status.queue = queue.name;
  co_return status;
}

}  // namespace pellora
