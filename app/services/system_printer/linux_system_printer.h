#pragma once

#include <chrono>
#include <filesystem>
#include <string>

#include "app/services/system_printer/system_printer.h"
#include "async/event_loop.h"

namespace pellora {

// pellora-printer on Linux, through its own commands ("status", "add") and the systemd user
// service its package installs. Every command runs with a fixed argument list, no shell.
class LinuxSystemPrinter final : public SystemPrinter {
 public:
  struct Commands {
    // The pellora-printer program; empty: the one beside this program, else the one on PATH.
    std::string program;
    // systemctl, which starts the user service.
    std::string systemctl = "systemctl";
    std::string service = "pellora-printer.service";
    // pellora-printer's state file, which names its queues and their devices.
    std::filesystem::path stateFile;
  };

  static constexpr auto kCommandTimeout = std::chrono::seconds(20);
  // How long a started service is given to answer.
  static constexpr auto kStartTimeout = std::chrono::seconds(10);
  static constexpr auto kStartPoll = std::chrono::milliseconds(250);

  LinuxSystemPrinter(EventLoop& loop, Commands commands);

  // The commands of the installed program, with the state file in `dataFolder` (Pellora's).
  static Commands installed(const std::filesystem::path& dataFolder);

  Task<SystemPrinterStatus> status(SystemPrinterQueue queue) override;
  Task<SystemPrinterStatus> setUp(SystemPrinterQueue queue) override;

 private:
  std::string program() const;
  Task<bool> running(std::string program);
  std::optional<std::string> queueFor(const std::string& deviceUri) const;

  EventLoop& loop_;
  Commands commands_;
};

}  // namespace pellora
