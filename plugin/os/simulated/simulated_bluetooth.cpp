/*
 * Stages a Bluetooth system in memory, with all its state in one SimulatedWorld that sockets,
 * watchers and pairings share through world_. The setup calls edit that world, and the Bluetooth
 * interface answers from it, so a test arranges devices first and then runs the code that looks
 * them up. The lookups and the picker take their own reference to the world before they suspend,
 * so they can finish after this object is gone. They read device settings after the wait, so a
 * change made in between counts.
 */
#include "plugin/os/simulated/simulated_bluetooth.h"

#include <algorithm>
#include <utility>

#include "plugin/os/simulated/simulated_pairing.h"
#include "plugin/os/simulated/simulated_socket.h"
#include "plugin/os/simulated/simulated_watcher.h"
#include "plugin/os/simulated/simulated_world.h"

namespace kelvaro::os {

using pellora::sim::VirtualClassicPrinter;

SimulatedBluetooth::SimulatedBluetooth(pellora::EventLoop& loop)
    : world_(std::make_shared<SimulatedWorld>(loop)) {}

SimulatedBluetooth::~SimulatedBluetooth() = default;

// Adding an address a second time reuses its entry: settings and printer are replaced, which ends
// the life of a printer returned earlier, while counters such as `connects` carry on.
VirtualClassicPrinter& SimulatedBluetooth::AddDevice(BluetoothAddress address,
                                                     SimulatedDevice device,
                                                     pellora::sim::ClassicBehaviour behaviour) {
  SimulatedWorld::Device& entry = world_->devices[address];
  entry.settings = std::move(device);
  entry.printer = std::make_unique<VirtualClassicPrinter>(*world_->loop, std::move(behaviour));
  // Running watchers see a device that comes into range.
  SimulatedDevice before = entry.settings;
  // The previous state is made up: the same settings, but out of range. A device added with
  // `present` true thus differs in that one field, and one added out of range shows no difference.
  before.present = false;
  world_->Changed(address, before);
  return *entry.printer;
}

// Gives the live settings. An edit through this reference does not go through Changed, so use
// SetPaired, SetPresent or SetSignalStrength when running watchers must hear of it.
SimulatedDevice& SimulatedBluetooth::Device(BluetoothAddress address) {
  return world_->DeviceAt(address).settings;
}

VirtualClassicPrinter& SimulatedBluetooth::Printer(BluetoothAddress address) {
  return *world_->DeviceAt(address).printer;
}

// Replaces what was set before and does not add to it: a count of 3 followed at once by a count of
// 1 leaves 1.
void SimulatedBluetooth::FailStores(BluetoothAddress address, int count, OsError error) {
  SimulatedWorld::Device& device = world_->DeviceAt(address);
  device.failing_stores = count;
  device.store_error = std::move(error);
}

void SimulatedBluetooth::BreakLink(BluetoothAddress address, OsError error) {
  SimulatedWorld::Device& device = world_->DeviceAt(address);
  const auto link = device.current.lock();
  // Without an open link nothing happens, and the error is not kept for a later connect.
  if (!link) return;
  // The error is stored before the wake, so a woken reader finds it.
  link->broken = std::move(error);
  link->Wake();
  // The socket may still hold the link object, so the pointer is reset here to make Linked answer
  // false at once.
  device.current.reset();
  device.printer->drop();
}

void SimulatedBluetooth::SendFromDevice(BluetoothAddress address, std::vector<std::uint8_t> bytes) {
  const auto link = world_->DeviceAt(address).current.lock();
  // Bytes sent with no open link are lost, not saved for the next one.
  if (!link || link->closed) return;
  link->inbound.insert(link->inbound.end(), bytes.begin(), bytes.end());
  link->Wake();
}

int SimulatedBluetooth::Connects(BluetoothAddress address) const {
  return world_->DeviceAt(address).connects;
}

bool SimulatedBluetooth::Linked(BluetoothAddress address) const {
  return !world_->DeviceAt(address).current.expired();
}

void SimulatedBluetooth::SetWindowsVersion(std::optional<WindowsVersion> version) {
  world_->windows_version = version;
}

pellora::Task<std::optional<DeviceRecord>> SimulatedBluetooth::DeviceFromAddress(
    BluetoothAddress address) {
  const std::shared_ptr<SimulatedWorld> world = world_;
  co_await SystemTime(*world->loop, pellora::Duration{});
  const auto found = world->devices.find(address);
  // An unknown address is an ordinary empty answer here, whereas Device and Printer throw for it.
  if (found == world->devices.end()) co_return std::nullopt;
  const SimulatedDevice& settings = found->second.settings;
  if (settings.low_energy) co_return std::nullopt;
  co_return DeviceRecord{DeviceIdOf(address), address,           settings.name,
                         settings.paired,     settings.can_pair, settings.protection_level};
}

pellora::Task<std::vector<std::string>> SimulatedBluetooth::FindSerialServices(
    const DeviceRecord& device, const Guid& service) {
  const std::shared_ptr<SimulatedWorld> world = world_;
  // `device` is a reference that may not outlive the suspension below, so the address is copied
  // first.
  const BluetoothAddress address = device.address;
  co_await SystemTime(*world->loop, pellora::Duration{});
  std::vector<std::string> ids;
  const auto found = world->devices.find(address);
  if (found != world->devices.end() && found->second.settings.serial_service &&
      service == kSerialPortService) {
    ids.push_back(ServiceIdOf(address, service));
  }
  co_return ids;
}

pellora::Task<std::optional<SerialService>> SimulatedBluetooth::OpenSerialService(
    const std::string& id) {
  const std::shared_ptr<SimulatedWorld> world = world_;
  const std::string wanted = id;
  co_await SystemTime(*world->loop, pellora::Duration{});
  // The id is not parsed: each device's id is built again and compared, so it must match the text
  // FindSerialServices gave out exactly.
  for (const auto& [address, device] : world->devices) {
    if (ServiceIdOf(address, kSerialPortService) != wanted) continue;
    // With `serial_service` true and `service_opens` false, a device is listed by
    // FindSerialServices yet yields nothing here.
    if (!device.settings.serial_service || !device.settings.service_opens) co_return std::nullopt;
    co_return SerialService{wanted, AddressText(address), ToString(kSerialPortService)};
  }
  co_return std::nullopt;
}

std::shared_ptr<StreamSocket> SimulatedBluetooth::CreateStreamSocket() {
  return std::make_shared<SimulatedSocket>(world_);
}

std::optional<WindowsVersion> SimulatedBluetooth::GetWindowsVersion() const {
  return world_->windows_version;
}

void SimulatedBluetooth::SetPaired(BluetoothAddress address, bool paired) {
  world_->SetPaired(address, paired);
}

void SimulatedBluetooth::SetPresent(BluetoothAddress address, bool present) {
  auto& settings = world_->DeviceAt(address).settings;
  // A copy, taken before the edit, because Changed needs the old settings beside the new ones.
  const SimulatedDevice before = settings;
  settings.present = present;
  world_->Changed(address, before);
}

void SimulatedBluetooth::SetSignalStrength(BluetoothAddress address, std::int64_t signal_strength) {
  auto& settings = world_->DeviceAt(address).settings;
  const SimulatedDevice before = settings;
  settings.signal_strength = signal_strength;
  world_->Changed(address, before);
}

void SimulatedBluetooth::SetPassTime(pellora::Duration pass_time) {
  world_->pass_time = pass_time;
}

// Expired entries stay in the list until the next watcher is created, so they are skipped. With
// three made and two released, this answers 1 and WatchersMade 3.
int SimulatedBluetooth::LiveWatchers() const {
  return static_cast<int>(std::count_if(world_->watchers.begin(), world_->watchers.end(),
                                        [](const auto& weak) { return !weak.expired(); }));
}

int SimulatedBluetooth::WatchersMade() const {
  return world_->watchers_made;
}

// Choices queue up, one per showing, and an empty choice takes its turn too: A, none, B means the
// second showing is dismissed and the third picks B.
void SimulatedBluetooth::ScriptPicker(std::optional<BluetoothAddress> choice) {
  world_->picker_script.push_back(choice);
}

void SimulatedBluetooth::SetSystemPicker(bool present) {
  world_->system_picker = present;
}

int SimulatedBluetooth::PickerShown() const {
  return world_->picker_shown;
}

std::optional<PickerRect> SimulatedBluetooth::LastPickerRect() const {
  return world_->last_picker_rect;
}

int SimulatedBluetooth::PairingRequests() const {
  return world_->pairing_requests;
}

int SimulatedBluetooth::SystemPairings() const {
  return world_->system_pairings;
}

std::shared_ptr<DeviceWatcher> SimulatedBluetooth::CreateDeviceWatcher(
    DeviceSelector selector, DeviceWatcherHandlers handlers) {
  auto watcher = std::make_shared<SimulatedWatcher>(world_, selector, std::move(handlers));
  std::erase_if(world_->watchers, [](const auto& weak) { return weak.expired(); });
  // The world keeps only a weak reference, so the caller's pointer decides how long the watcher
  // lives.
  world_->watchers.push_back(watcher);
  ++world_->watchers_made;
  return watcher;
}

void SimulatedBluetooth::FailPairedDevices(std::optional<OsError> error) {
  world_->paired_devices_failure = std::move(error);
}

std::vector<DeviceInformation> SimulatedBluetooth::PairedClassicDevices() {
  // The failure is not used up by throwing; it repeats until FailPairedDevices clears it.
  if (world_->paired_devices_failure) throw *world_->paired_devices_failure;
  std::vector<DeviceInformation> paired;
  for (const auto& [address, device] : world_->devices) {
    if (device.settings.paired && !device.settings.low_energy) {
      paired.push_back(SimulatedWorld::InformationOf(address, device.settings));
    }
  }
  return paired;
}

pellora::Task<PairingResultStatus> SimulatedBluetooth::PairWithSystemUi(
    const DeviceRecord& device) {
  // The world and address are passed by value, so the pairing depends on neither this object nor
  // `device` while it waits.
  return PairThroughSystem(world_, device.address);
}

// The protection level is ignored. `kinds` is a bit mask, and a device that asks for a kind
// missing from it ends with requiredHandlerNotRegistered.
pellora::Task<PairingResultStatus> SimulatedBluetooth::PairCustom(
    const DeviceRecord& device, unsigned kinds, ProtectionLevel,
    PairingRequestedHandler on_request) {
  return PairCustomly(world_, device.address, kinds, std::move(on_request));
}

pellora::Task<UnpairingResultStatus> SimulatedBluetooth::Unpair(const DeviceRecord& device) {
  return UnpairDevice(world_, device.address);
}

bool SimulatedBluetooth::HasDevicePicker() const {
  return world_->system_picker;
}

pellora::Task<std::optional<DeviceInformation>> SimulatedBluetooth::PickSingleDevice(
    PickerRect where) {
  const std::shared_ptr<SimulatedWorld> world = world_;
  ++world->picker_shown;
  world->last_picker_rect = where;
  std::optional<BluetoothAddress> choice;
  // The choice is taken before the wait, so a second picker shown meanwhile gets the next entry,
  // not the same one.
  if (!world->picker_script.empty()) {
    choice = world->picker_script.front();
    world->picker_script.pop_front();
  }
  co_await SystemTime(*world->loop, pellora::Duration{});
  if (!choice) co_return std::nullopt;
  // A scripted address must belong to an added device by now, since DeviceAt throws for an unknown
  // one.
  co_return SimulatedWorld::InformationOf(*choice, world->DeviceAt(*choice).settings);
}

}  // namespace kelvaro::os
