#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/core/printer_profile.h"
#include "app/services/bluetooth/qt_low_energy_client.h"
#include "async/event_loop.h"
#include "async/task.h"
#include "engine/headless_host.h"
#include "plugin/pin_prompt.h"
#include "sim/rig/virtual_bluetooth.h"

namespace pellora::cli {

// The options of a virtual printer in "virtual" or "virtual:OPTIONS", or none for the address
// or name of a real printer.
std::optional<std::string_view> virtualPrinterOptions(std::string_view printer);

// How a command reaches its printers: one virtual printer of the model in range behind the
// real Low Energy client, classic client, plug-in and transports, or the system's own
// Bluetooth. Print, find, pair and unpair all go this way.
class PrinterRoute {
 public:
  struct Options {
    PrinterProfile profile;
    // "virtual[:OPTIONS]", the address or name of a real printer, or empty (none named).
    std::string printer{};
    // The virtual printer's options are refused when they do not apply to the model's kind of
    // link (a print), rather than ignored.
    bool optionsForModel = false;
    // The classic plug-in is set up on the system's Bluetooth whatever the model (a search or
    // a pairing); otherwise only for a classic model.
    bool alwaysClassic = false;
    // How the plug-in asks for PINs; null: its own windows.
    std::shared_ptr<::kelvaro::PinPrompt> pinPrompt{};
    // The virtual printer is not paired yet, whatever its options say (pair).
    bool unpaired = false;
  };

  // Throws std::invalid_argument naming a virtual printer option that is wrong.
  PrinterRoute(EventLoop& loop, Options options);
  ~PrinterRoute();
  PrinterRoute(const PrinterRoute&) = delete;
  PrinterRoute& operator=(const PrinterRoute&) = delete;

  LowEnergyClient& lowEnergy();
  // The printer named: the virtual one, or a real one by its address (or name, until resolve),
  // or none when none was named.
  const std::optional<PrinterDevice>& device() const { return device_; }

  // A real Low Energy printer: the name it advertises, which the run shows and which decides
  // how its jobs are cut up. A real classic printer named rather than addressed: the one paired
  // printer of that name.
  Task<void> resolve();

  // What the virtual printer printed; none for a real printer.
  const std::vector<sim::PrintedLabel>* printed();
  // When the first bytes of each connection reached the virtual classic printer; none for a
  // real or Low Energy printer.
  std::vector<TimePoint> firstBytes();

 private:
  PrinterProfile profile_;
  std::optional<sim::VirtualBluetooth> virtual_;
  std::optional<QtLowEnergyClient> lowEnergy_;
  std::optional<engine::HeadlessHost> host_;
  std::optional<PrinterDevice> device_;
};

}  // namespace pellora::cli
