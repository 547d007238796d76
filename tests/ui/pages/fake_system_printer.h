#pragma once

#include <map>
#include <optional>
#include <string>
#include <vector>

#include "app/core/print_problem.h"
#include "app/services/system_printer/system_printer.h"
#include "async/sleep.h"

namespace pellora {

// pellora-printer as the window sees it, kept in memory: its queues by device, whether it runs,
// and what fails. Like the real one it answers only after a while (loop time), so that a page
// can have moved on by then.
class FakeSystemPrinter final : public SystemPrinter {
 public:
  static constexpr auto kStatusTime = std::chrono::milliseconds(200);
  static constexpr auto kSetUpTime = std::chrono::seconds(2);

  explicit FakeSystemPrinter(EventLoop& loop) : loop_(loop) {}

  Task<SystemPrinterStatus> status(SystemPrinterQueue queue) override {
    asked.push_back(queue);
    co_await sleep(loop_, kStatusTime);
    if (missing) throw PrintProblem(*missing);
    co_return current(queue);
  }

  Task<SystemPrinterStatus> setUp(SystemPrinterQueue queue) override {
    setUps.push_back(queue);
    co_await sleep(loop_, kSetUpTime);
    if (missing) throw PrintProblem(*missing);
    if (cannotStart && !running) throw PrintProblem(*cannotStart);
    running = true;
    if (!queues.contains(queue.deviceUri)) queues[queue.deviceUri] = queue.name;
    co_return current(queue);
  }

  // Queue names by device URI.
  std::map<std::string, std::string> queues;
  bool running = false;
  // Both operations fail with this message (pellora-printer is not installed).
  std::optional<std::string> missing;
  // Starting the service fails with this message.
  std::optional<std::string> cannotStart;
  std::vector<SystemPrinterQueue> asked;
  std::vector<SystemPrinterQueue> setUps;

 private:
  SystemPrinterStatus current(const SystemPrinterQueue& queue) const {
    const auto found = queues.find(queue.deviceUri);
    return {found == queues.end() ? std::nullopt : std::optional<std::string>(found->second),
            running};
  }

  EventLoop& loop_;
};

}  // namespace pellora
