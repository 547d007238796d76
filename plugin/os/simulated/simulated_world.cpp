/*
 * Holds the operations the simulated parts share: finding devices, describing them as discovery
 * does, passing changes to the watchers, and letting loop time go by. A change to a device runs
 * from SetPaired through Changed to each live watcher, which decides for itself whether to report
 * it.
 */
#include "plugin/os/simulated/simulated_world.h"

#include <stdexcept>

#include "async/sleep.h"
#include "plugin/os/simulated/simulated_watcher.h"

namespace kelvaro::os {

void SimulatedLink::Wake() {
  if (!arrival) return;
  // Taken out and cleared before completing, so that a read which resumes and waits again finds
  // the slot free.
  auto waiting = std::move(*arrival);
  arrival.reset();
  waiting.complete();
}

SimulatedWorld::Device& SimulatedWorld::DeviceAt(BluetoothAddress address) {
  const auto found = devices.find(address);
  if (found == devices.end())
    throw std::out_of_range("no simulated device " + AddressText(address));
  return found->second;
}

// The name must equal the address's AddressText exactly. With no match the pointer is null, which
// SimulatedSocket::Connect turns into a timeout.
std::pair<BluetoothAddress, SimulatedWorld::Device*> SimulatedWorld::FindByHost(
    const std::string& host_name) {
  for (auto& [address, device] : devices) {
    if (AddressText(address) == host_name) return {address, &device};
  }
  return {0, nullptr};
}

DeviceInformation SimulatedWorld::InformationOf(BluetoothAddress address,
                                                const SimulatedDevice& device) {
  DeviceInformation info;
  info.id = DeviceIdOf(address, device.low_energy);
  info.name = device.name;
  info.paired = device.paired;
  if (device.reports_address) info.properties.device_address = AddressText(address);
  info.properties.is_paired = device.paired;
  info.properties.signal_strength = device.signal_strength;
  return info;
}

// The settings must already be changed when this is called, as the new state is read from the
// device itself.
void SimulatedWorld::Changed(BluetoothAddress address, const SimulatedDevice& before) {
  const SimulatedDevice& after = DeviceAt(address).settings;
  std::erase_if(watchers, [](const auto& weak) { return weak.expired(); });
  for (const auto& weak : watchers) {
    if (const auto watcher = weak.lock()) watcher->Changed(address, before, after);
  }
}

void SimulatedWorld::SetPaired(BluetoothAddress address, bool paired) {
  auto& settings = DeviceAt(address).settings;
  // A copy, since `settings` refers to the device itself and the next line changes it. Setting the
  // value it already has still goes to the watchers.
  const SimulatedDevice before = settings;
  settings.paired = paired;
  Changed(address, before);
}

void Fail(std::int32_t code, const char* text) {
  throw OsError(code, text);
}

pellora::Task<void> SystemTime(pellora::EventLoop& loop, pellora::Duration wait) {
  if (wait > pellora::Duration{}) {
    co_await pellora::sleep(loop, wait);
  } else {
    // Posting the completion makes even a zero wait suspend the caller until the loop runs the
    // posted call.
    pellora::Completer<void> turn(loop);
    loop.post([turn]() mutable { turn.complete(); });
    co_await turn;
  }
}

std::string DeviceIdOf(BluetoothAddress address, bool low_energy) {
  return AssociationEndpointId(SimulatedBluetooth::kLocalAddress, address, low_energy);
}

// Built on the device's classic id, as `low_energy` keeps its default of false.
std::string ServiceIdOf(BluetoothAddress address, const Guid& service) {
  return DeviceIdOf(address) + "#RFCOMM:{" + ToString(service) + "}";
}

}  // namespace kelvaro::os
