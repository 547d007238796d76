#pragma once

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/core/printer_profile.h"
#include "app/services/bluetooth/low_energy_client.h"
#include "async/event_loop.h"
#include "async/task.h"
#include "plugin/os/bluetooth.h"

namespace pellora::printer {

// A real printer of one of the models, as the system's Bluetooth knows it.
struct FoundPrinter {
  PrinterProfile profile;
  // "AA:BB:CC:DD:EE:FF".
  std::string address;
  // The name the printer carries.
  std::string name;

  bool operator==(const FoundPrinter&) const = default;
};

// One entry of PAPPL's device list: the device URI, a name a person reads, and the IEEE 1284
// device id that names the driver.
struct DeviceEntry {
  std::string uri;
  std::string info;
  std::string deviceId;

  bool operator==(const DeviceEntry&) const = default;
};

// The model a Bluetooth device name belongs to among the models of one kind of link (classic or
// Low Energy), by the models' own name rules; none for any other device.
std::optional<PrinterProfile> modelNamed(std::string_view name, bool classic);

// The device list's entry of a found printer, and of the virtual printer of a model.
DeviceEntry deviceEntry(const FoundPrinter& printer);
DeviceEntry virtualDeviceEntry(PrinterProfile profile);

// Finds the real printers pellora-printer offers as devices: the paired classic printers the
// system knows (the classic-Bluetooth OS layer, as the plug-in reads them) and the Low Energy
// printers a short scan hears. A device that is not one of the models, or whose address is not a
// Bluetooth address, is left out. Bluetooth that cannot be used (no BlueZ, no adapter, adapter
// off) finds nothing, without a failure: the device list then holds the virtual printers only.
// Used on the loop's thread.
class PrinterSearch {
 public:
  // How long the Low Energy scan listens: a printer advertises several times a second.
  static constexpr std::chrono::seconds kScanTime{3};

  PrinterSearch(EventLoop& loop, std::shared_ptr<kelvaro::os::Bluetooth> classic,
                LowEnergyClient& lowEnergy);

  // The paired classic printers, in the system's order. Blocks until the system answers.
  std::vector<FoundPrinter> pairedClassic();
  // The Low Energy printers heard during a scan of kScanTime, in the order first heard, each
  // with the latest name it advertised.
  Task<std::vector<FoundPrinter>> lowEnergy();

 private:
  EventLoop& loop_;
  std::shared_ptr<kelvaro::os::Bluetooth> classic_;
  LowEnergyClient& lowEnergy_;
};

}  // namespace pellora::printer
