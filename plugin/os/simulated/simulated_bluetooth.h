#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "async/clock.h"
#include "async/event_loop.h"
#include "plugin/os/bluetooth.h"
#include "sim/virtual_classic_printer.h"

namespace kelvaro::os {

// How one simulated device behaves.
struct SimulatedDevice {
  std::string name{};
  bool paired = true;
  // The device lists the serial port service, and the service can be opened.
  bool serialService = true;
  bool serviceOpens = true;
  // Connecting fails with this error, as with a printer that is switched off.
  std::optional<OsError> connectFailure{};
  // How long a connect and a store take.
  pellora::Duration connectTime{};
  pellora::Duration storeTime{};
};

// A classic-Bluetooth system with virtual printers in range, for tests, benchmarks and the demo:
// a socket connected to a device's serial port talks to that device's VirtualClassicPrinter.
// Everything happens on the loop, in loop time: lookups answer on the next turn, connects and
// stores after the device's configured time, and bytes the printer sends wait in the socket
// until read. Faults (failing stores, a broken link) are injected per device. Loop thread only.
//
// Sockets and the printers share the simulated world, so a socket may outlive this object.
class SimulatedBluetooth final : public Bluetooth {
 public:
  explicit SimulatedBluetooth(pellora::EventLoop& loop);
  ~SimulatedBluetooth() override;

  // Adds a device whose serial port leads to a new virtual printer, and returns the printer.
  pellora::sim::VirtualClassicPrinter& addDevice(BluetoothAddress address, SimulatedDevice device,
                                                 pellora::sim::ClassicBehaviour behaviour = {});

  // A device added before; its settings may be changed between steps. Throws
  // std::out_of_range for an address that was never added.
  SimulatedDevice& device(BluetoothAddress address);
  pellora::sim::VirtualClassicPrinter& printer(BluetoothAddress address);

  // The next `count` stores to the device fail with `error`.
  void failStores(BluetoothAddress address, int count, OsError error);
  // Breaks the device's open link: a waiting read fails with `error` (after the bytes that
  // arrived before), and the printer is dropped.
  void breakLink(BluetoothAddress address, OsError error);
  // Bytes the device sends on its open link, as if its printer had sent them.
  void sendFromDevice(BluetoothAddress address, std::vector<std::uint8_t> bytes);

  // How many sockets have connected to the device so far, and whether one is connected now.
  int connects(BluetoothAddress address) const;
  bool linked(BluetoothAddress address) const;

  void setWindowsVersion(std::optional<WindowsVersion> version);

  pellora::Task<std::optional<DeviceRecord>> deviceFromAddress(BluetoothAddress address) override;
  pellora::Task<std::vector<std::string>> findSerialServices(const DeviceRecord& device,
                                                             const Guid& service) override;
  pellora::Task<std::optional<SerialService>> openSerialService(const std::string& id) override;
  std::shared_ptr<StreamSocket> createStreamSocket() override;
  std::optional<WindowsVersion> windowsVersion() const override;

  struct World;

 private:
  std::shared_ptr<World> world_;
};

// "AA:BB:CC:DD:EE:FF", the first field the most significant byte.
std::string addressText(BluetoothAddress address);

}  // namespace kelvaro::os
