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

struct SimulatedWorld;

// What a simulated device asks for during a custom pairing.
enum class PairingAsk {
  // Nothing: it pairs without a request.
  nothing,
  // A plain confirmation (PairingKind kConfirmOnly, no PIN).
  confirmOnly,
  // It shows its PIN for the user to see and confirm (kDisplayPin).
  displayPin,
  // It shows a PIN the user compares (kConfirmPinMatch).
  confirmPinMatch,
  // The user types the PIN it expects (kProvidePin); only that PIN pairs it.
  providePin,
};

// How one simulated device behaves.
struct SimulatedDevice {
  std::string name{};
  bool paired = true;
  // The device lists the serial port service, and the service can be opened.
  bool serial_service = true;
  bool service_opens = true;
  // Connecting fails with this error, as with a printer that is switched off.
  std::optional<OsError> connect_failure{};
  // How long a connect and a store take.
  pellora::Duration connect_time{};
  pellora::Duration store_time{};
  // Pairing: whether the system can pair it, what it asks, the PIN it shows or wants.
  bool can_pair = true;
  PairingAsk asks = PairingAsk::nothing;
  std::string pin{};
  ProtectionLevel protection_level = ProtectionLevel::encryptionAndAuthentication;
  // The outcome of a pairing through the system's own interface, and of an unpairing.
  PairingResultStatus system_pairing_status = PairingResultStatus::paired;
  UnpairingResultStatus unpair_status = UnpairingResultStatus::unpaired;
  // Pairing or unpairing fails with this system error.
  std::optional<OsError> pairing_failure{};
  // A Low Energy device: watchers report it with a "BluetoothLE" id; it has no serial port.
  bool low_energy = false;
  // Discovery reports its address property, and this signal strength (none: no property).
  bool reports_address = true;
  std::optional<std::int64_t> signal_strength = -58;
  // In range: watchers report it. A device out of range is still known by its address.
  bool present = true;
};

// A classic-Bluetooth system with virtual printers in range, for tests, benchmarks and the demo:
// a socket connected to a device's serial port talks to that device's VirtualClassicPrinter.
// Everything happens on the loop, in loop time: lookups answer on the next turn, connects and
// stores after the device's configured time, and bytes the printer sends wait in the socket
// until read. Faults (failing stores, a broken link) are injected per device. Loop thread only,
// except what the Bluetooth interface says of other threads.
//
// Device watchers run as the system's do: each has a thread of its own that delivers its events.
// A pass reports the devices present (as of start) at once and completes after the pass time of
// loop time; changes made through this object (paired, present, signal) reach running watchers.
// Custom pairing calls its request handler on a worker thread. The system's device picker answers
// what the test scripted, or dismissal; SetSystemPicker(false) makes a system without one.
//
// Sockets and the printers share the simulated world, so a socket may outlive this object.
class SimulatedBluetooth final : public Bluetooth {
 public:
  explicit SimulatedBluetooth(pellora::EventLoop& loop);
  ~SimulatedBluetooth() override;

  // Adds a device whose serial port leads to a new virtual printer, and returns the printer.
  pellora::sim::VirtualClassicPrinter& AddDevice(BluetoothAddress address, SimulatedDevice device,
                                                 pellora::sim::ClassicBehaviour behaviour = {});

  // A device added before; its settings may be changed between steps. Throws
  // std::out_of_range for an address that was never added.
  SimulatedDevice& Device(BluetoothAddress address);
  pellora::sim::VirtualClassicPrinter& Printer(BluetoothAddress address);

  // The next `count` stores to the device fail with `error`.
  void FailStores(BluetoothAddress address, int count, OsError error);
  // Breaks the device's open link: a waiting read fails with `error` (after the bytes that
  // arrived before), and the printer is dropped.
  void BreakLink(BluetoothAddress address, OsError error);
  // Bytes the device sends on its open link, as if its printer had sent them.
  void SendFromDevice(BluetoothAddress address, std::vector<std::uint8_t> bytes);

  // How many sockets have connected to the device so far, and whether one is connected now.
  int Connects(BluetoothAddress address) const;
  bool Linked(BluetoothAddress address) const;

  void SetWindowsVersion(std::optional<WindowsVersion> version);

  // Changes reported to the running watchers.
  void SetPaired(BluetoothAddress address, bool paired);
  void SetPresent(BluetoothAddress address, bool present);
  void SetSignalStrength(BluetoothAddress address, std::int64_t signal_strength);

  // How long a watcher's enumeration pass takes (default 2 s).
  void SetPassTime(pellora::Duration pass_time);
  // Watchers that exist now, and how many were ever made.
  int LiveWatchers() const;
  int WatchersMade() const;

  // The next time the system's picker is shown, the user chooses this device (none: dismisses
  // it). Unscripted showings are dismissed.
  void ScriptPicker(std::optional<BluetoothAddress> choice);
  void SetSystemPicker(bool present);
  int PickerShown() const;
  std::optional<PickerRect> LastPickerRect() const;

  // Listing the paired devices fails with this error from now on (none: it works again).
  void FailPairedDevices(std::optional<OsError> error);

  // Pairing requests made so far, and pairings through the system's own interface.
  int PairingRequests() const;
  int SystemPairings() const;

  // The address of the local radio, in every device id.
  static constexpr BluetoothAddress kLocalAddress = 0x001A7DDA7113;

  pellora::Task<std::optional<DeviceRecord>> DeviceFromAddress(BluetoothAddress address) override;
  pellora::Task<std::vector<std::string>> FindSerialServices(const DeviceRecord& device,
                                                             const Guid& service) override;
  pellora::Task<std::optional<SerialService>> OpenSerialService(const std::string& id) override;
  std::shared_ptr<StreamSocket> CreateStreamSocket() override;
  std::optional<WindowsVersion> GetWindowsVersion() const override;
  std::shared_ptr<DeviceWatcher> CreateDeviceWatcher(DeviceSelector selector,
                                                     DeviceWatcherHandlers handlers) override;
  std::vector<DeviceInformation> PairedClassicDevices() override;
  pellora::Task<PairingResultStatus> PairWithSystemUi(const DeviceRecord& device) override;
  pellora::Task<PairingResultStatus> PairCustom(const DeviceRecord& device, unsigned kinds,
                                                ProtectionLevel minimum,
                                                PairingRequestedHandler on_request) override;
  pellora::Task<UnpairingResultStatus> Unpair(const DeviceRecord& device) override;
  bool HasDevicePicker() const override;
  pellora::Task<std::optional<DeviceInformation>> PickSingleDevice(PickerRect where) override;

 private:
  std::shared_ptr<SimulatedWorld> world_;
};

}  // namespace kelvaro::os
