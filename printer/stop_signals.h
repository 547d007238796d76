#pragma once

#include <pthread.h>
#include <signal.h>

#include <atomic>
#include <functional>
#include <thread>

namespace pellora::printer {

// SIGTERM and SIGINT stop the server. PAPPL notices them only when they interrupt the wait of its
// own thread, which sleeps up to 30 seconds between housekeeping turns; delivered to any other
// thread they would wait for that turn. So every thread blocks them and one thread of ours
// takes them: it asks PAPPL to shut down and interrupts PAPPL's wait (with SIGUSR1, whose
// handler does nothing) until PAPPL's thread has ended.
class StopSignals {
 public:
  // Make before any thread starts, so that every thread inherits the blocked signals.
  // `askToStop` asks the server to shut down and says whether it could (false while the server
  // is not up yet: it is asked again).
  explicit StopSignals(std::function<bool()> askToStop);
  StopSignals(const StopSignals&) = delete;
  StopSignals& operator=(const StopSignals&) = delete;

  // Takes the stop signals for the server running on `server` until finished() is called.
  void watch(pthread_t server);

  // The server's thread has ended on its own, or after a signal: the watcher ends too.
  void finished();

 private:
  void takeSignal();

  std::function<bool()> askToStop_;
  sigset_t signals_;
  pthread_t server_{};
  std::atomic<bool> finished_{false};
  std::thread watcher_;
};

}  // namespace pellora::printer
