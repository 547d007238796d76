#pragma once

#include <QSocketNotifier>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace pellora::cli {

// SIGINT and SIGTERM as a stop request, the way a window's stop button is one: the first
// signal calls `onStop` on the Qt event loop (never inside the signal handler); a second one
// ends the process at once, as the signal's default does, after removing the paths given to
// removeOnAbruptExit (files first, then folders, in that order).
class StopSignals {
 public:
  explicit StopSignals(std::function<void()> onStop);
  // Restores the signals' default handling.
  ~StopSignals();
  StopSignals(const StopSignals&) = delete;
  StopSignals& operator=(const StopSignals&) = delete;

  // Paths that must not outlive an abrupt exit (a scratch folder and what it holds).
  void removeOnAbruptExit(std::vector<std::string> files, std::vector<std::string> folders);

  // A signal has asked to stop.
  bool requested() const { return requested_; }

 private:
  std::function<void()> onStop_;
  std::unique_ptr<QSocketNotifier> notifier_;
  int pipe_[2] = {-1, -1};
  bool requested_ = false;
};

}  // namespace pellora::cli
