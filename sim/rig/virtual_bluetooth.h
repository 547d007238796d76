#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/core/printer_device.h"
#include "app/core/printer_profile.h"
#include "app/services/bluetooth/simulated_low_energy_client.h"
#include "async/event_loop.h"
#include "engine/headless_host.h"
#include "plugin/os/simulated/simulated_bluetooth.h"
#include "plugin/pin_prompt.h"
#include "sim/command_stream.h"
#include "sim/virtual_classic_printer.h"
#include "sim/virtual_low_energy_printer.h"

namespace pellora::sim {

// How a virtual printer behaves, for either kind; a printer uses the part of its kind. Written
// as text in "virtual:OPTIONS" (see parseVirtualPrinterOptions).
struct VirtualPrinterOptions {
  ClassicBehaviour classic;
  // Classic printers: paired already, or what pairing asks for (nothing, a PIN the user types, or
  // a PIN it shows for confirmation), and whether it can be paired at all.
  bool paired = true;
  ::kelvaro::os::PairingAsk pairingAsks = ::kelvaro::os::PairingAsk::nothing;
  std::string pin;
  bool pairable = true;
  LowEnergyBehaviour lowEnergy;
  // The printer does not answer a connect at all (switched off, out of range).
  bool off = false;
};

// Reads comma-separated options: "reject=N" (each frame refused N times), "latency=MS"
// (answers delayed), "silent" (never acknowledges: the link falls back to plain packets),
// "cover-open", "drop-after=K" (the link drops after K frames or writes), "off" (no answer to
// a connect), "mtu=N" or "mtu=none", "name=TEXT" (the advertised name), "write-only-with-
// response", "not-writable"; for classic printers also "unpaired", "pin=DIGITS" (unpaired, pairs
// with that PIN typed), "confirm=DIGITS" (unpaired, shows that PIN for confirmation),
// "not-pairable" (unpaired, cannot pair). Throws std::invalid_argument naming a bad option.
VirtualPrinterOptions parseVirtualPrinterOptions(std::string_view text);

// The same for a printer of `profile`: an option that does not apply to the model's kind of
// link ("reject", "silent", "cover-open" are for classic printers; "mtu", "name",
// "write-only-with-response", "not-writable" for Low Energy ones) is refused with
// std::invalid_argument saying so, rather than silently doing nothing.
VirtualPrinterOptions parseVirtualPrinterOptions(std::string_view text, PrinterProfile profile);

// Virtual printers behind the program's real Bluetooth paths: classic printers behind the
// classic-Bluetooth plug-in (loaded from its shared library) on simulated Bluetooth, reached
// through the Kelvaro client, which this attaches to the host's messenger; Low Energy printers
// behind the simulated Low Energy client. Runs on the loop it is given, in its time. One at a
// time per process, as the Kelvaro client is.
class VirtualBluetooth {
 public:
  // PINs are asked through `pinPrompt`, or the plug-in's own windows when it is null.
  explicit VirtualBluetooth(EventLoop& loop,
                            std::shared_ptr<::kelvaro::PinPrompt> pinPrompt = nullptr);
  // Detaches the Kelvaro client, then unloads the plug-in.
  ~VirtualBluetooth();
  VirtualBluetooth(const VirtualBluetooth&) = delete;
  VirtualBluetooth& operator=(const VirtualBluetooth&) = delete;

  // Adds a printer of `profile` in range (for classic models paired, unless the options say
  // otherwise) and returns the device record a search finds for it once paired.
  PrinterDevice addPrinter(PrinterProfile profile, const VirtualPrinterOptions& options);
  // With the default options. Out of line: g++ 12 takes the inlined default temporary for
  // uninitialised in some callers.
  PrinterDevice addPrinter(PrinterProfile profile);

  // The labels a printer added before has printed, and the malformed jobs it saw.
  const std::vector<PrintedLabel>& printed(const PrinterDevice& device);
  const std::vector<std::string>& errors(const PrinterDevice& device);
  // For each connection to a classic printer added before, the loop time the first bytes
  // arrived at it (VirtualClassicPrinter::firstBytes); empty for a Low Energy printer.
  const std::vector<TimePoint>& firstBytes(const PrinterDevice& device);

  SimulatedLowEnergyClient& lowEnergy() { return lowEnergy_; }
  ::kelvaro::os::SimulatedBluetooth& classic() { return *classic_; }
  engine::HeadlessHost& host() { return host_; }

 private:
  struct Printer {
    PrinterDevice device;
    bool classic = false;
    ::kelvaro::os::BluetoothAddress address = 0;
  };
  const Printer& find(const PrinterDevice& device) const;

  SimulatedLowEnergyClient lowEnergy_;
  std::shared_ptr<::kelvaro::os::SimulatedBluetooth> classic_;
  engine::HeadlessHost host_;
  std::vector<Printer> printers_;
};

// A loop time (of a loop on the steady clock, as the programs' Qt loop is) as a line of the
// "first-bytes.txt" files the programs write beside a virtual printer's labels: seconds since
// the epoch on the system clock, with microseconds, so that other programs can compare it.
std::string firstBytesLine(EventLoop& loop, TimePoint at);

}  // namespace pellora::sim
