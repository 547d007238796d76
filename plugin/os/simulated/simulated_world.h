#pragma once

#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "async/clock.h"
#include "async/completer.h"
#include "async/event_loop.h"
#include "async/task.h"
#include "plugin/os/bluetooth.h"
#include "plugin/os/simulated/simulated_bluetooth.h"
#include "sim/virtual_classic_printer.h"

// The simulated world the simulated back-end's parts share: its devices with their printers, the
// links sockets hold to them, and what tests script and count. Loop thread only.
namespace kelvaro::os {

class SimulatedWatcher;

// One socket's connection to a device: what the printer sent and how the link stands. The printer
// reaches it only through a weak reference, so a socket that is gone simply stops receiving.
struct SimulatedLink {
  explicit SimulatedLink(BluetoothAddress device) : address(device) {}

  BluetoothAddress address;
  std::deque<std::uint8_t> inbound;
  bool peer_closed = false;
  bool closed = false;
  std::optional<OsError> broken;
  // The wait of a read that found nothing to take.
  std::optional<pellora::Completer<void>> arrival;

  void Wake();
};

struct SimulatedWorld {
  struct Device {
    SimulatedDevice settings;
    std::unique_ptr<pellora::sim::VirtualClassicPrinter> printer;
    // The link the printer talks to now.
    std::weak_ptr<SimulatedLink> current;
    int connects = 0;
    int failing_stores = 0;
    std::optional<OsError> store_error;
  };

  explicit SimulatedWorld(pellora::EventLoop& owner) : loop(&owner) {}

  // Throws std::out_of_range for an address that was never added.
  Device& DeviceAt(BluetoothAddress address);

  // The device a socket layer host name names, and its address.
  std::pair<BluetoothAddress, Device*> FindByHost(const std::string& host_name);

  // The record discovery reports for a device.
  static DeviceInformation InformationOf(BluetoothAddress address, const SimulatedDevice& device);

  // Tells the running watchers that the device changed from `before` to its present settings.
  void Changed(BluetoothAddress address, const SimulatedDevice& before);

  void SetPaired(BluetoothAddress address, bool paired);

  pellora::EventLoop* loop;
  std::map<BluetoothAddress, Device> devices;
  std::optional<WindowsVersion> windows_version;

  pellora::Duration pass_time = std::chrono::seconds(2);
  std::vector<std::weak_ptr<SimulatedWatcher>> watchers;
  int watchers_made = 0;

  bool system_picker = true;
  std::deque<std::optional<BluetoothAddress>> picker_script;
  int picker_shown = 0;
  std::optional<PickerRect> last_picker_rect;

  int pairing_requests = 0;
  int system_pairings = 0;
  std::optional<OsError> paired_devices_failure;
};

// Throws OsError with the system's code and text.
[[noreturn]] void Fail(std::int32_t code, const char* text);

// Lets the system take `wait` of loop time; without a wait, it answers on a later turn of the
// loop, as a real system never answers inside the call.
pellora::Task<void> SystemTime(pellora::EventLoop& loop, pellora::Duration wait);

// The association-endpoint id of a simulated device, on the simulated local radio.
std::string DeviceIdOf(BluetoothAddress address, bool low_energy = false);

// The id FindSerialServices lists for a service of a device.
std::string ServiceIdOf(BluetoothAddress address, const Guid& service);

}  // namespace kelvaro::os
