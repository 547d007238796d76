/*
 * Blocks the stop signals, then has a watcher thread wait for one and keep nudging the server's
 * thread until finished() joins the watcher.
 */
#include "printer/stop_signals.h"

#include <chrono>
#include <utility>

namespace pellora::printer {
namespace {

sigset_t stopSignals() {
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, SIGTERM);
  sigaddset(&set, SIGINT);
  return set;
}

void ignoreWake(int) {}

}  // namespace

StopSignals::StopSignals(std::function<bool()> askToStop)
    : askToStop_(std::move(askToStop)), signals_(stopSignals()) {
  pthread_sigmask(SIG_BLOCK, &signals_, nullptr);
  struct sigaction wake {};
  // A handler rather than SIG_IGN, because an ignored signal would not interrupt a blocking wait.
  wake.sa_handler = ignoreWake;
  sigemptyset(&wake.sa_mask);
  sigaction(SIGUSR1, &wake, nullptr);
}

void StopSignals::watch(pthread_t server) {
  server_ = server;
  watcher_ = std::thread([this] { takeSignal(); });
}

void StopSignals::finished() {
  // Set before the signal is sent, so a watcher woken by it skips its loop.
  finished_ = true;
  if (watcher_.joinable()) {
    pthread_kill(watcher_.native_handle(), SIGTERM);
    watcher_.join();
  }
}

void StopSignals::takeSignal() {
  int signal = 0;
  sigwait(&signals_, &signal);
  bool asked = false;
  while (!finished_) {
    if (!asked) asked = askToStop_();
    // Repeated, since a signal that lands between two waits interrupts neither.
    pthread_kill(server_, SIGUSR1);
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
}

}  // namespace pellora::printer
