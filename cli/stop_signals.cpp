/*
 * Turns SIGINT and SIGTERM into a callback on the Qt event loop by way of a pipe: the handler
 * writes a byte, and a socket notifier reads it and calls onStop_. The handler can reach only
 * file-level state, so one StopSignals should exist at a time. requested() turns true once the
 * loop has run the notifier, not at the moment of the signal.
 */
#include "cli/stop_signals.h"

#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <csignal>
#include <cstring>

namespace pellora::cli {

namespace {

// What the handler may touch: plain values set before the handlers are installed.
int signalPipe = -1;
// Counts both signals together: SIGINT followed by SIGTERM makes two.
std::atomic<int> signalsSeen{0};
constexpr std::size_t kMaxPaths = 8;
const char* filesToRemove[kMaxPaths] = {};
const char* foldersToRemove[kMaxPaths] = {};

void onSignal(int signal) {
  // The interrupted code may be about to read errno, which write can change.
  const int saved = errno;
  if (signalsSeen.fetch_add(1) == 0) {
    const char byte = static_cast<char>(signal);
    [[maybe_unused]] const ssize_t written = ::write(signalPipe, &byte, 1);
    errno = saved;
    return;
  }
  // The second signal: only async-signal-safe calls from here on.
  for (const char* file : filesToRemove) {
    if (file != nullptr) ::unlink(file);
  }
  // rmdir removes only empty folders, so the files have to go first.
  for (const char* folder : foldersToRemove) {
    if (folder != nullptr) ::rmdir(folder);
  }
  std::signal(signal, SIG_DFL);
  // The signal is blocked while its own handler runs, so it ends the process when the handler
  // returns.
  std::raise(signal);
}

void install(void (*handler)(int)) {
  struct sigaction action {};
  action.sa_handler = handler;
  sigemptyset(&action.sa_mask);
  action.sa_flags = SA_RESTART;
  sigaction(SIGINT, &action, nullptr);
  sigaction(SIGTERM, &action, nullptr);
}

}  // namespace

StopSignals::StopSignals(std::function<void()> onStop) : onStop_(std::move(onStop)) {
  // Non-blocking, so the handler cannot hang on a full pipe and the read loop below ends once the
  // pipe is empty. Without a pipe no handler is installed.
  if (::pipe2(pipe_, O_CLOEXEC | O_NONBLOCK) != 0) return;
  signalPipe = pipe_[1];
  signalsSeen = 0;
  notifier_ = std::make_unique<QSocketNotifier>(pipe_[0], QSocketNotifier::Read);
  QObject::connect(notifier_.get(), &QSocketNotifier::activated, [this] {
    char byte;
    while (::read(pipe_[0], &byte, 1) == 1) {
    }
    if (requested_) return;
    requested_ = true;
    if (onStop_) onStop_();
  });
  install(onSignal);
}

StopSignals::~StopSignals() {
  // The handlers go first, so that no later signal writes to a closed pipe; the notifier goes
  // before the descriptor it watches.
  install(SIG_DFL);
  notifier_.reset();
  signalPipe = -1;
  for (int fd : pipe_) {
    if (fd >= 0) ::close(fd);
  }
}

void StopSignals::removeOnAbruptExit(std::vector<std::string> files,
                                     std::vector<std::string> folders) {
  // Kept for the life of the process: the handler may read them at any moment.
  static std::vector<std::string> kept;
  // The handler holds pointers into these strings, and growing the vector would move them. Space
  // is reserved once, and the loops stop at capacity.
  kept.reserve(2 * kMaxPaths);
  std::size_t f = 0, d = 0;
  for (auto& file : files) {
    if (f == kMaxPaths || kept.size() == kept.capacity()) break;
    kept.push_back(std::move(file));
    filesToRemove[f++] = kept.back().c_str();
  }
  for (auto& folder : folders) {
    if (d == kMaxPaths || kept.size() == kept.capacity()) break;
    kept.push_back(std::move(folder));
    foldersToRemove[d++] = kept.back().c_str();
  }
}

}  // namespace pellora::cli
