#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "app/core/printer_device.h"
#include "app/core/printer_profile.h"
#include "async/task.h"

namespace pellora {

// A printer as pellora-printer, the system printer that every application's print dialog
// reaches, serves it: the queue's name, where its jobs go and the model's driver.
struct SystemPrinterQueue {
  std::string name;
  std::string deviceUri;
  std::string driver;

  bool operator==(const SystemPrinterQueue&) const = default;
};

// The queue for the printer `device` of `profile`, named after the printer. None when the
// device's id is not a Bluetooth address: only a printer found over Bluetooth can be added, and
// nothing else ever reaches pellora-printer's command line.
std::optional<SystemPrinterQueue> systemPrinterQueue(PrinterProfile profile,
                                                     const PrinterDevice& device);

// Whether `text` is a Bluetooth address, "AA:BB:CC:DD:EE:FF" (either case).
bool isBluetoothAddress(std::string_view text);

// The name of the queue that pellora-printer's state (the text of its state file) keeps for
// `deviceUri`, if any.
std::optional<std::string> queueInState(std::string_view state, std::string_view deviceUri);

// What pellora-printer has for one printer.
struct SystemPrinterStatus {
  // The name of the queue that prints to the printer, when there is one.
  std::optional<std::string> queue;
  // pellora-printer runs for this user.
  bool running = false;

  bool operator==(const SystemPrinterStatus&) const = default;
};

// pellora-printer as the window sees it. Both operations throw PrintProblem, with a message the
// user can act on, when pellora-printer cannot be asked or set up.
class SystemPrinter {
 public:
  virtual ~SystemPrinter() = default;
  virtual Task<SystemPrinterStatus> status(SystemPrinterQueue queue) = 0;
  // Starts pellora-printer for this user (and at every login) unless it runs, and adds the
  // queue unless one prints to its device already; answers what pellora-printer then has.
  virtual Task<SystemPrinterStatus> setUp(SystemPrinterQueue queue) = 0;
};

}  // namespace pellora
