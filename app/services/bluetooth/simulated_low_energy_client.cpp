/*
 * Keeps a table of devices by id and plays the radio over it: scan rounds, links, service lists,
 * MTU answers and writes handed to virtual printers. The public methods are thin; each operation
 * is a coroutine that holds the shared state, waits for its turn or its configured time, and then
 * acts on the table. Link changes go through setLinked, which tells the listeners only of real
 * changes. Discovery, MTU requests and writes need a connected device, so connect has to finish
 * first.
 */
#include "app/services/bluetooth/simulated_low_energy_client.h"

#include <algorithm>
#include <map>
#include <stdexcept>
#include <utility>

#include "async/completer.h"
#include "async/sleep.h"

namespace pellora {

namespace {

// The services every device offers besides the printer's own: Generic Access.
const LowEnergyService& genericAccess() {
  static const LowEnergyService service{
      "00001800-0000-1000-8000-00805f9b34fb",
      {LowEnergyCharacteristic{"00002a00-0000-1000-8000-00805f9b34fb",
                               CharacteristicProperties{.read = true}}}};
  return service;
}

}  // namespace

// Owned jointly by the client and the coroutines still running, so an operation that is waiting
// when the client goes away can finish. Posted callbacks, the scan timer and subscriptions hold it
// weakly and do nothing once it is gone.
struct SimulatedLowEnergyClient::State {
  // A device without a printer is a plain advertiser: it can be connected to, but has no MTU and
  // takes no writes. `name` counts only then; a printer's behaviour supplies its own name, even
  // when that is none.
  struct Device {
    std::optional<std::string> name;
    std::unique_ptr<sim::VirtualLowEnergyPrinter> printer;
    bool linked = false;
  };

  State(EventLoop& owner, SimulatedLowEnergyOptions settings)
      : loop(&owner), options(std::move(settings)) {}

  // The reference stays valid while other devices are added, because map nodes do not move.
  Device& device(const std::string& id) {
    const auto found = devices.find(id);
    if (found == devices.end()) throw LowEnergyError("No device " + id + " is in range.");
    return found->second;
  }

  // Coroutines call this again after a wait, since the link can drop while they are suspended.
  Device& connected(const std::string& id) {
    Device& found = device(id);
    if (!found.linked) throw LowEnergyError("The device " + id + " is not connected.");
    return found;
  }

  const std::optional<std::string>& advertisedName(const Device& device) const {
    return device.printer ? device.printer->behaviour().name : device.name;
  }

  // Posted, so that a listener never runs inside the call that caused its event, and looked up
  // when it runs, so that a subscription ended in between hears nothing.
  void announceScan(LowEnergyScanResult result) {
    loop->post([weak = std::weak_ptr<State>(self), result = std::move(result)] {
      auto state = weak.lock();
      if (!state) return;
      // Walks a copy, because a listener may add or end subscriptions while it runs; the lookup by
      // key then skips those ended by an earlier listener in the same round.
      for (const auto& [key, listener] : std::map(state->scanListeners)) {
        if (state->scanListeners.contains(key)) listener(result);
      }
    });
  }

  void announceState(const std::string& id, bool up) {
    loop->post([weak = std::weak_ptr<State>(self), id, up] {
      auto state = weak.lock();
      if (!state) return;
      const auto listeners = state->stateListeners[id];
      for (const auto& [key, listener] : listeners) {
        if (state->stateListeners[id].contains(key)) listener(up);
      }
    });
  }

  // Throws for an unknown id. Setting the state a device already has announces nothing, so a
  // second connect or disconnect causes no event.
  void setLinked(const std::string& id, bool up) {
    Device& found = device(id);
    if (found.linked == up) return;
    found.linked = up;
    announceState(id, up);
  }

  // One round: a result for each device, then a timer for the next. With the default interval of
  // 100 ms, rounds come at about 0, 100 and 200 ms after the scan starts. The interval is read
  // anew each round, so a change made through options() counts from the next round scheduled.
  void advertiseAll() {
    for (const auto& [id, device] : devices) announceScan({id, advertisedName(device)});
    scanTimer = loop->schedule(loop->now() + options.advertisingInterval,
                               [weak = std::weak_ptr<State>(self)] {
                                 if (auto state = weak.lock()) {
                                   // This timer has fired, so its id is cleared before the next
                                   // round stores a new one.
                                   state->scanTimer = 0;
                                   state->advertiseAll();
                                 }
                               });
  }

  // Ends further rounds, but results already posted still reach their listeners.
  void stopAdvertising() {
    if (scanTimer != 0) loop->cancel(scanTimer);
    scanTimer = 0;
  }

  EventLoop* loop;
  SimulatedLowEnergyOptions options;
  // Set by the client's constructor, since it needs the shared_ptr that owns this object. It is
  // weak so that the state does not keep itself alive.
  std::weak_ptr<State> self;
  std::map<std::string, Device> devices;
  std::map<int, std::function<void(const LowEnergyScanResult&)>> scanListeners;
  std::map<std::string, std::map<int, std::function<void(bool)>>> stateListeners;
  // Shared by both kinds of listener and never reused, so a key names one subscription; the maps
  // being ordered by key, listeners are called in the order they subscribed.
  int nextListener = 1;
  bool scanning = false;
  // Zero means that no round is scheduled.
  TimerId scanTimer = 0;
  std::vector<std::string> calls;
};

namespace {

using State = SimulatedLowEnergyClient::State;

// A system answers on a later turn of the loop, never inside the call.
Task<void> systemTime(EventLoop& loop, Duration wait) {
  if (wait > Duration{}) {
    co_await sleep(loop, wait);
  } else {
    // With no time to wait, a completer finished from a posted callback still puts the answer on a
    // later turn.
    Completer<void> turn(loop);
    loop.post([turn]() mutable { turn.complete(); });
    co_await turn;
  }
}

// The state is taken by value here and in the coroutines below, so that it outlives their waits.
// The refusal is read after the wait, so the setting at the time of the answer decides.
Task<void> permissionsOn(std::shared_ptr<State> state) {
  state->calls.emplace_back("requestPermissions");
  co_await systemTime(*state->loop, {});
  if (state->options.refusePermissions) throw LowEnergyError("Bluetooth permission was refused.");
}

Task<void> startScanOn(std::shared_ptr<State> state) {
  state->calls.emplace_back("startScan");
  co_await systemTime(*state->loop, {});
  if (state->options.scanFailure) throw LowEnergyError(*state->options.scanFailure);
  // A second start succeeds without another round. Otherwise two timers would run, and scanTimer
  // could cancel only the later one.
  if (state->scanning) co_return;
  state->scanning = true;
  state->advertiseAll();
}

Task<void> stopScanOn(std::shared_ptr<State> state) {
  state->calls.emplace_back("stopScan");
  // Takes effect before the wait, so no new round begins while the stop is being answered.
  state->scanning = false;
  state->stopAdvertising();
  co_await systemTime(*state->loop, {});
}

// A plain advertiser connects on a later turn, a printer after its connectTime. A time equal to
// the limit already counts as too late.
Task<void> connectOn(std::shared_ptr<State> state, std::string id) {
  state->calls.push_back("connect " + id);
  const auto limit = std::chrono::seconds(LowEnergyClient::kConnectLimitSeconds);
  const auto found = state->devices.find(id);
  const sim::LowEnergyBehaviour* behaviour = found != state->devices.end() && found->second.printer
                                                 ? &found->second.printer->behaviour()
                                                 : nullptr;
  // Devices that do not answer, or answer too late, end in the client's own time limit.
  if (found == state->devices.end() || (behaviour != nullptr && behaviour->silent) ||
      (behaviour != nullptr && behaviour->connectTime >= limit)) {
    // An unknown id also takes the whole limit to fail, rather than failing at once.
    co_await sleep(*state->loop, limit);
    throw LowEnergyError("The device " + id + " did not connect within " +
                         std::to_string(LowEnergyClient::kConnectLimitSeconds) + " seconds.");
  }
  co_await systemTime(*state->loop, behaviour != nullptr ? behaviour->connectTime : Duration{});
  state->setLinked(id, true);
}

Task<std::vector<LowEnergyService>> servicesOn(std::shared_ptr<State> state, std::string id) {
  state->calls.push_back("discoverServices " + id);
  co_await systemTime(*state->loop, {});
  State::Device& device = state->connected(id);
  // The result has one service for a plain advertiser and two for a printer, whose single
  // characteristic carries the write modes it is configured with.
  std::vector<LowEnergyService> services{genericAccess()};
  if (device.printer) {
    const auto& behaviour = device.printer->behaviour();
    services.push_back(LowEnergyService{
        behaviour.service,
        {LowEnergyCharacteristic{
            behaviour.characteristic,
            CharacteristicProperties{.write = behaviour.write,
                                     .writeWithoutResponse = behaviour.writeWithoutResponse}}}});
  }
  co_return services;
}

Task<int> mtuOn(std::shared_ptr<State> state, std::string id, int mtu) {
  state->calls.push_back("requestMtu " + id + " " + std::to_string(mtu));
  co_await systemTime(*state->loop, {});
  State::Device& device = state->connected(id);
  if (!device.printer || !device.printer->behaviour().mtu) {
    throw LowEnergyError("The MTU of " + id + " could not be negotiated.");
  }
  // The smaller value wins: with a printer at 185, asking for 512 gives 185 and asking for 100
  // gives 100.
  co_return std::min(mtu, *device.printer->behaviour().mtu);
}

// Wrong ids or an unsupported write mode fail before any time passes. Ids are compared as exact
// text, so letter case matters. The bytes are only viewed, and read after the wait: the caller
// must keep them alive until the task finishes.
Task<void> writeOn(std::shared_ptr<State> state, std::string id, std::string service,
                   std::string characteristic, std::span<const std::uint8_t> bytes,
                   bool withoutResponse) {
  State::Device* device = &state->connected(id);
  if (!device->printer) throw LowEnergyError("The device " + id + " has no such characteristic.");
  const sim::LowEnergyBehaviour& behaviour = device->printer->behaviour();
  if (service != behaviour.service || characteristic != behaviour.characteristic) {
    throw LowEnergyError("The device " + id + " has no characteristic " + characteristic + ".");
  }
  if (withoutResponse ? !behaviour.writeWithoutResponse : !behaviour.write) {
    throw LowEnergyError(withoutResponse
                             ? "The characteristic does not take writes without response."
                             : "The characteristic does not take writes with response.");
  }
  co_await systemTime(*state->loop,
                      withoutResponse ? behaviour.writeWithoutResponseTime : behaviour.writeTime);
  // Looked up again, so that a link lost during the wait fails the write before the printer
  // receives anything.
  device = &state->connected(id);
  // When the printer answers false the link drops, yet this write ends without an error; the loss
  // shows in the connection state and in the next operation.
  if (!device->printer->receive(bytes, withoutResponse, state->loop->now())) {
    state->setLinked(id, false);
  }
}

Task<void> disconnectOn(std::shared_ptr<State> state, std::string id) {
  state->calls.push_back("disconnect " + id);
  co_await systemTime(*state->loop, {});
  // An unknown id is passed over here, as setLinked would throw for it.
  if (state->devices.contains(id)) state->setLinked(id, false);
}

}  // namespace

SimulatedLowEnergyClient::SimulatedLowEnergyClient(EventLoop& loop,
                                                   SimulatedLowEnergyOptions options)
    : state_(std::make_shared<State>(loop, std::move(options))) {
  state_->self = state_;
}

SimulatedLowEnergyClient::~SimulatedLowEnergyClient() {
  state_->stopAdvertising();
}

SimulatedLowEnergyOptions& SimulatedLowEnergyClient::options() {
  return state_->options;
}

// Adding under an id already in use replaces its printer, which ends references to the old one,
// but keeps its link state.
sim::VirtualLowEnergyPrinter& SimulatedLowEnergyClient::addPrinter(
    std::string deviceId, sim::LowEnergyBehaviour behaviour) {
  auto& device = state_->devices[std::move(deviceId)];
  device.printer = std::make_unique<sim::VirtualLowEnergyPrinter>(std::move(behaviour));
  return *device.printer;
}

sim::VirtualLowEnergyPrinter& SimulatedLowEnergyClient::printer(const std::string& deviceId) {
  auto& device = state_->devices.at(deviceId);
  if (!device.printer) throw std::out_of_range("not a printer: " + deviceId);
  return *device.printer;
}

// Turns an existing printer under this id into a plain advertiser and destroys the printer.
void SimulatedLowEnergyClient::addAdvertiser(std::string deviceId,
                                             std::optional<std::string> name) {
  auto& device = state_->devices[std::move(deviceId)];
  device.printer.reset();
  device.name = std::move(name);
}

// The id need not belong to a device that was added.
void SimulatedLowEnergyClient::sight(const std::string& deviceId, std::optional<std::string> name) {
  if (state_->scanning) state_->announceScan({deviceId, std::move(name)});
}

void SimulatedLowEnergyClient::dropLink(const std::string& deviceId) {
  state_->setLinked(deviceId, false);
}

bool SimulatedLowEnergyClient::scanning() const {
  return state_->scanning;
}

bool SimulatedLowEnergyClient::linked(const std::string& deviceId) const {
  const auto found = state_->devices.find(deviceId);
  return found != state_->devices.end() && found->second.linked;
}

const std::vector<std::string>& SimulatedLowEnergyClient::calls() const {
  return state_->calls;
}

Task<void> SimulatedLowEnergyClient::requestPermissions() {
  return permissionsOn(state_);
}

// The subscription may outlive the client; ending it then does nothing.
Subscription SimulatedLowEnergyClient::scanResults(
    std::function<void(const LowEnergyScanResult&)> listener) {
  const int key = state_->nextListener++;
  state_->scanListeners.emplace(key, std::move(listener));
  return Subscription([weak = std::weak_ptr<State>(state_), key] {
    if (auto state = weak.lock()) state->scanListeners.erase(key);
  });
}

Task<void> SimulatedLowEnergyClient::startScan() {
  return startScanOn(state_);
}

Task<void> SimulatedLowEnergyClient::stopScan() {
  return stopScanOn(state_);
}

// The listener hears changes only, not the state at the time of subscribing, and the device need
// not have been added yet.
Subscription SimulatedLowEnergyClient::connectionState(const std::string& deviceId,
                                                       std::function<void(bool)> listener) {
  const int key = state_->nextListener++;
  state_->stateListeners[deviceId].emplace(key, std::move(listener));
  return Subscription([weak = std::weak_ptr<State>(state_), deviceId, key] {
    if (auto state = weak.lock()) state->stateListeners[deviceId].erase(key);
  });
}

Task<void> SimulatedLowEnergyClient::connect(std::string deviceId) {
  return connectOn(state_, std::move(deviceId));
}

Task<std::vector<LowEnergyService>> SimulatedLowEnergyClient::discoverServices(
    std::string deviceId) {
  return servicesOn(state_, std::move(deviceId));
}

Task<int> SimulatedLowEnergyClient::requestMtu(std::string deviceId, int mtu) {
  return mtuOn(state_, std::move(deviceId), mtu);
}

Task<void> SimulatedLowEnergyClient::write(std::string deviceId, std::string service,
                                           std::string characteristic,
                                           std::span<const std::uint8_t> bytes,
                                           bool withoutResponse) {
  return writeOn(state_, std::move(deviceId), std::move(service), std::move(characteristic), bytes,
                 withoutResponse);
}

Task<void> SimulatedLowEnergyClient::disconnect(std::string deviceId) {
  return disconnectOn(state_, std::move(deviceId));
}

}  // namespace pellora
