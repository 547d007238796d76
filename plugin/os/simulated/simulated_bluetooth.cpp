#include "plugin/os/simulated/simulated_bluetooth.h"

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstdio>
#include <deque>
#include <map>
#include <mutex>
#include <stdexcept>
#include <thread>
#include <utility>

#include "async/completer.h"
#include "async/sleep.h"
#include "async/worker.h"

namespace kelvaro::os {

using pellora::sim::VirtualClassicPrinter;
using Bytes = std::vector<std::uint8_t>;

namespace {

constexpr std::int32_t kUnexpectedCall = failure::kIllegalMethodCall;
constexpr const char* kUnexpectedCallText = failure::kIllegalMethodCallText;

[[noreturn]] void fail(std::int32_t code, const char* text) {
  throw OsError(code, text);
}

// Lets the system take `wait` of loop time; without a wait, it answers on a later turn of the
// loop, as a real system never answers inside the call.
pellora::Task<void> systemTime(pellora::EventLoop& loop, pellora::Duration wait) {
  if (wait > pellora::Duration{}) {
    co_await pellora::sleep(loop, wait);
  } else {
    pellora::Completer<void> turn(loop);
    loop.post([turn]() mutable { turn.complete(); });
    co_await turn;
  }
}

std::string deviceIdOf(BluetoothAddress address, bool lowEnergy = false) {
  return associationEndpointId(SimulatedBluetooth::kLocalAddress, address, lowEnergy);
}

class SimulatedWatcher;

std::string serviceIdOf(BluetoothAddress address, const Guid& service) {
  return deviceIdOf(address) + "#RFCOMM:{" + toString(service) + "}";
}

}  // namespace

// One socket's connection to a device: what the printer sent and how the link stands. The printer
// reaches it only through a weak reference, so a socket that is gone simply stops receiving.
struct Link {
  explicit Link(BluetoothAddress device) : address(device) {}

  BluetoothAddress address;
  std::deque<std::uint8_t> inbound;
  bool peerClosed = false;
  bool closed = false;
  std::optional<OsError> broken;
  // The wait of a read that found nothing to take.
  std::optional<pellora::Completer<void>> arrival;

  void wake() {
    if (!arrival) return;
    auto waiting = std::move(*arrival);
    arrival.reset();
    waiting.complete();
  }
};

struct SimulatedBluetooth::World {
  struct Device {
    SimulatedDevice settings;
    std::unique_ptr<VirtualClassicPrinter> printer;
    // The link the printer talks to now.
    std::weak_ptr<Link> current;
    int connects = 0;
    int failingStores = 0;
    std::optional<OsError> storeError;
  };

  explicit World(pellora::EventLoop& owner) : loop(&owner) {}

  Device& device(BluetoothAddress address) {
    const auto found = devices.find(address);
    if (found == devices.end())
      throw std::out_of_range("no simulated device " + addressText(address));
    return found->second;
  }

  // The device a socket layer host name names, and its address.
  std::pair<BluetoothAddress, Device*> findByHost(const std::string& hostName) {
    for (auto& [address, device] : devices) {
      if (addressText(address) == hostName) return {address, &device};
    }
    return {0, nullptr};
  }

  // The record discovery reports for a device.
  static DeviceInformation informationOf(BluetoothAddress address, const SimulatedDevice& device) {
    DeviceInformation info;
    info.id = deviceIdOf(address, device.lowEnergy);
    info.name = device.name;
    info.paired = device.paired;
    if (device.reportsAddress) info.properties.deviceAddress = addressText(address);
    info.properties.isPaired = device.paired;
    info.properties.signalStrength = device.signalStrength;
    return info;
  }

  // Tells the running watchers that the device changed from `before` to its present settings.
  void changed(BluetoothAddress address, const SimulatedDevice& before);

  void setPaired(BluetoothAddress address, bool paired) {
    auto& settings = device(address).settings;
    const SimulatedDevice before = settings;
    settings.paired = paired;
    changed(address, before);
  }

  pellora::EventLoop* loop;
  std::map<BluetoothAddress, Device> devices;
  std::optional<WindowsVersion> windowsVersion;

  pellora::Duration passTime = std::chrono::seconds(2);
  std::vector<std::weak_ptr<SimulatedWatcher>> watchers;
  int watchersMade = 0;

  bool systemPicker = true;
  std::deque<std::optional<BluetoothAddress>> pickerScript;
  int pickerShown = 0;
  std::optional<PickerRect> lastPickerRect;

  int pairingRequests = 0;
  int systemPairings = 0;
  std::optional<OsError> pairedDevicesFailure;
};

namespace {

// Whether a watcher over `selector` reports the device.
bool offers(DeviceSelector selector, const SimulatedDevice& device) {
  if (!device.present) return false;
  if (selector == DeviceSelector::unpairedClassic) return !device.lowEnergy && !device.paired;
  return true;
}

// A device watcher with a thread of its own that delivers its events in order. The loop thread
// queues events (start, stop, world changes, the end of a pass); each queued event counts as work
// elsewhere for the loop until the thread has delivered it.
class SimulatedWatcher final : public DeviceWatcher,
                               public std::enable_shared_from_this<SimulatedWatcher> {
 public:
  SimulatedWatcher(std::shared_ptr<SimulatedBluetooth::World> world, DeviceSelector selector,
                   DeviceWatcherHandlers handlers)
      : world_(std::move(world)), selector_(selector), handlers_(std::move(handlers)) {
    thread_ = std::thread([this] { deliver(); });
  }

  ~SimulatedWatcher() override {
    world_->loop->cancel(passTimer_);
    {
      std::lock_guard lock(queueMutex_);
      quit_ = true;
    }
    wakeUp_.notify_one();
    thread_.join();
  }

  DeviceWatcherStatus status() const override { return status_.load(); }

  void start() override {
    const auto now = status_.load();
    if (now != DeviceWatcherStatus::created && now != DeviceWatcherStatus::stopped &&
        now != DeviceWatcherStatus::aborted) {
      fail(kUnexpectedCall, kUnexpectedCallText);
    }
    status_ = DeviceWatcherStatus::started;
    for (const auto& [address, device] : world_->devices) {
      if (offers(selector_, device.settings)) {
        queue(Event{Event::added,
                    SimulatedBluetooth::World::informationOf(address, device.settings)});
      }
    }
    std::weak_ptr<SimulatedWatcher> weak = weak_from_this();
    passTimer_ = world_->loop->schedule(world_->loop->now() + world_->passTime, [weak] {
      if (const auto watcher = weak.lock()) watcher->queue(Event{Event::completed, {}});
    });
  }

  void stop() override {
    const auto now = status_.load();
    if (now != DeviceWatcherStatus::started && now != DeviceWatcherStatus::enumerationCompleted) {
      fail(kUnexpectedCall, kUnexpectedCallText);
    }
    status_ = DeviceWatcherStatus::stopping;
    world_->loop->cancel(passTimer_);
    queue(Event{Event::stopped, {}});
  }

  void removeHandlers() override {
    std::lock_guard lock(handlersMutex_);
    handlers_ = {};
  }

  // A device changed on the loop thread: report it if the watcher is running.
  void changed(BluetoothAddress address, const SimulatedDevice& before,
               const SimulatedDevice& after) {
    const auto now = status_.load();
    if (now != DeviceWatcherStatus::started && now != DeviceWatcherStatus::enumerationCompleted) {
      return;
    }
    const bool was = offers(selector_, before);
    const bool is = offers(selector_, after);
    auto info = SimulatedBluetooth::World::informationOf(address, after);
    if (!was && is) {
      queue(Event{Event::added, std::move(info)});
    } else if (was && !is) {
      queue(Event{Event::removed, std::move(info)});
    } else if (was && is) {
      queue(Event{Event::updated, std::move(info)});
    }
  }

 private:
  struct Event {
    enum Kind { added, updated, removed, completed, stopped } kind;
    DeviceInformation info;
  };

  void queue(Event event) {
    world_->loop->beginElsewhere();
    {
      std::lock_guard lock(queueMutex_);
      events_.push_back(std::move(event));
    }
    wakeUp_.notify_one();
  }

  void deliver() {
    for (;;) {
      Event event;
      {
        std::unique_lock lock(queueMutex_);
        wakeUp_.wait(lock, [this] { return quit_ || !events_.empty(); });
        if (quit_) {
          // Undelivered events are dropped with the watcher.
          for (std::size_t i = 0; i < events_.size(); ++i) world_->loop->endElsewhere();
          events_.clear();
          return;
        }
        event = std::move(events_.front());
        events_.pop_front();
      }
      if (event.kind == Event::completed) {
        auto expected = DeviceWatcherStatus::started;
        status_.compare_exchange_strong(expected, DeviceWatcherStatus::enumerationCompleted);
      } else if (event.kind == Event::stopped) {
        status_ = DeviceWatcherStatus::stopped;
      }
      {
        std::lock_guard lock(handlersMutex_);
        const DeviceInformationUpdate update{event.info.id, event.info.properties};
        switch (event.kind) {
          case Event::added:
            if (handlers_.added) handlers_.added(event.info);
            break;
          case Event::updated:
            if (handlers_.updated) handlers_.updated(update);
            break;
          case Event::removed:
            if (handlers_.removed) handlers_.removed(update);
            break;
          case Event::completed:
            if (handlers_.enumerationCompleted) handlers_.enumerationCompleted();
            break;
          case Event::stopped:
            if (handlers_.stopped) handlers_.stopped();
            break;
        }
      }
      world_->loop->endElsewhere();
    }
  }

  std::shared_ptr<SimulatedBluetooth::World> world_;
  DeviceSelector selector_;
  std::atomic<DeviceWatcherStatus> status_{DeviceWatcherStatus::created};
  pellora::TimerId passTimer_ = 0;

  std::mutex handlersMutex_;
  DeviceWatcherHandlers handlers_;

  std::mutex queueMutex_;
  std::condition_variable wakeUp_;
  std::deque<Event> events_;
  bool quit_ = false;
  std::thread thread_;
};

// The answer to a pairing request, as the pairing waits for it.
struct RequestAnswer {
  bool accepted = false;
  std::string pin;
};

// A pairing request of a simulated device. Answering, or dropping it unanswered, hands the
// outcome to the waiting pairing on the loop.
class SimulatedRequest final : public PairingRequest {
 public:
  SimulatedRequest(pellora::EventLoop& loop, PairingKind kind, std::string pin)
      : loop_(&loop), kind_(kind), pin_(std::move(pin)), answer_(loop) {}
  ~SimulatedRequest() override { answer(RequestAnswer{}); }

  PairingKind kind() const override { return kind_; }
  std::string pin() const override { return pin_; }
  void accept() override { answer(RequestAnswer{true, {}}); }
  void acceptWithPin(const std::string& pin) override { answer(RequestAnswer{true, pin}); }

  pellora::Completer<RequestAnswer> outcome() const { return answer_; }

 private:
  void answer(RequestAnswer answer) {
    {
      std::lock_guard lock(mutex_);
      if (answered_) return;
      answered_ = true;
    }
    loop_->post([done = answer_, answer = std::move(answer)]() mutable {
      done.complete(std::move(answer));
    });
  }

  pellora::EventLoop* loop_;
  PairingKind kind_;
  std::string pin_;
  pellora::Completer<RequestAnswer> answer_;
  std::mutex mutex_;
  bool answered_ = false;
};

}  // namespace

void SimulatedBluetooth::World::changed(BluetoothAddress address, const SimulatedDevice& before) {
  const SimulatedDevice& after = device(address).settings;
  std::erase_if(watchers, [](const auto& weak) { return weak.expired(); });
  for (const auto& weak : watchers) {
    if (const auto watcher = weak.lock()) watcher->changed(address, before, after);
  }
}

namespace {

using World = SimulatedBluetooth::World;

class SimulatedSocket final : public StreamSocket {
 public:
  explicit SimulatedSocket(std::shared_ptr<World> world) : world_(std::move(world)) {}
  ~SimulatedSocket() override { close(); }

  pellora::Task<void> connect(const SerialService& service) override {
    if (closed_) fail(failure::kClosed, failure::kClosedText);
    if (link_ || connecting_) fail(kUnexpectedCall, kUnexpectedCallText);
    connecting_ = true;
    const auto [address, device] = world_->findByHost(service.hostName);
    co_await systemTime(*world_->loop,
                        device != nullptr ? device->settings.connectTime : pellora::Duration{});
    connecting_ = false;
    if (closed_) fail(failure::kOperationAborted, failure::kOperationAbortedText);
    if (device == nullptr) fail(failure::kTimedOut, failure::kTimedOutText);
    if (device->settings.connectFailure) throw *device->settings.connectFailure;
    attach(address, *device);
  }

  pellora::Task<Bytes> read(std::size_t maxBytes) override {
    if (reading_ || !link_ || maxBytes == 0) fail(kUnexpectedCall, kUnexpectedCallText);
    reading_ = true;
    bool waited = false;
    for (;;) {
      if (closed_) {
        reading_ = false;
        if (waited) fail(failure::kOperationAborted, failure::kOperationAbortedText);
        fail(failure::kClosed, failure::kClosedText);
      }
      if (!link_->inbound.empty()) {
        const std::size_t count = std::min(maxBytes, link_->inbound.size());
        const auto end = link_->inbound.begin() + static_cast<std::ptrdiff_t>(count);
        Bytes bytes(link_->inbound.begin(), end);
        link_->inbound.erase(link_->inbound.begin(), end);
        reading_ = false;
        co_return bytes;
      }
      if (link_->broken) {
        reading_ = false;
        throw *link_->broken;
      }
      if (link_->peerClosed) {
        reading_ = false;
        co_return Bytes{};
      }
      pellora::Completer<void> arrival(*world_->loop);
      link_->arrival.emplace(arrival);
      waited = true;
      co_await arrival;
    }
  }

  pellora::Task<void> write(Bytes bytes) override {
    if (closed_ || !link_) fail(failure::kClosed, failure::kClosedText);
    const std::shared_ptr<Link> link = link_;
    World::Device& device = world_->device(link->address);
    co_await systemTime(*world_->loop, device.settings.storeTime);
    if (closed_) fail(failure::kOperationAborted, failure::kOperationAbortedText);
    if (device.failingStores > 0) {
      --device.failingStores;
      throw *device.storeError;
    }
    // A link the peer has left (or that a newer connection replaced) takes no more bytes.
    if (link->peerClosed || link->broken || device.current.lock() != link) {
      fail(failure::kConnectionAborted, failure::kConnectionAbortedText);
    }
    device.printer->fromHost(bytes);
  }

  void close() override {
    if (closed_) return;
    closed_ = true;
    if (!link_) return;
    link_->closed = true;
    link_->wake();
    World::Device& device = world_->device(link_->address);
    if (device.current.lock() == link_) {
      device.current.reset();
      device.printer->drop();
    }
  }

 private:
  // The printer talks to this socket from now on; an older link to it hears nothing more.
  void attach(BluetoothAddress address, World::Device& device) {
    link_ = std::make_shared<Link>(address);
    device.current = link_;
    ++device.connects;
    const std::weak_ptr<Link> weak = link_;
    device.printer->connect(
        [weak](Bytes bytes) {
          const auto link = weak.lock();
          if (!link || link->closed) return;
          link->inbound.insert(link->inbound.end(), bytes.begin(), bytes.end());
          link->wake();
        },
        [weak] {
          const auto link = weak.lock();
          if (!link) return;
          link->peerClosed = true;
          link->wake();
        });
  }

  std::shared_ptr<World> world_;
  std::shared_ptr<Link> link_;
  bool connecting_ = false;
  bool reading_ = false;
  bool closed_ = false;
};

}  // namespace

SimulatedBluetooth::SimulatedBluetooth(pellora::EventLoop& loop)
    : world_(std::make_shared<World>(loop)) {}

SimulatedBluetooth::~SimulatedBluetooth() = default;

VirtualClassicPrinter& SimulatedBluetooth::addDevice(BluetoothAddress address,
                                                     SimulatedDevice device,
                                                     pellora::sim::ClassicBehaviour behaviour) {
  World::Device& entry = world_->devices[address];
  entry.settings = std::move(device);
  entry.printer = std::make_unique<VirtualClassicPrinter>(*world_->loop, std::move(behaviour));
  // Running watchers see a device that comes into range.
  SimulatedDevice before = entry.settings;
  before.present = false;
  world_->changed(address, before);
  return *entry.printer;
}

SimulatedDevice& SimulatedBluetooth::device(BluetoothAddress address) {
  return world_->device(address).settings;
}

VirtualClassicPrinter& SimulatedBluetooth::printer(BluetoothAddress address) {
  return *world_->device(address).printer;
}

void SimulatedBluetooth::failStores(BluetoothAddress address, int count, OsError error) {
  World::Device& device = world_->device(address);
  device.failingStores = count;
  device.storeError = std::move(error);
}

void SimulatedBluetooth::breakLink(BluetoothAddress address, OsError error) {
  World::Device& device = world_->device(address);
  const auto link = device.current.lock();
  if (!link) return;
  link->broken = std::move(error);
  link->wake();
  device.current.reset();
  device.printer->drop();
}

void SimulatedBluetooth::sendFromDevice(BluetoothAddress address, std::vector<std::uint8_t> bytes) {
  const auto link = world_->device(address).current.lock();
  if (!link || link->closed) return;
  link->inbound.insert(link->inbound.end(), bytes.begin(), bytes.end());
  link->wake();
}

int SimulatedBluetooth::connects(BluetoothAddress address) const {
  return world_->device(address).connects;
}

bool SimulatedBluetooth::linked(BluetoothAddress address) const {
  return !world_->device(address).current.expired();
}

void SimulatedBluetooth::setWindowsVersion(std::optional<WindowsVersion> version) {
  world_->windowsVersion = version;
}

pellora::Task<std::optional<DeviceRecord>> SimulatedBluetooth::deviceFromAddress(
    BluetoothAddress address) {
  const std::shared_ptr<World> world = world_;
  co_await systemTime(*world->loop, pellora::Duration{});
  const auto found = world->devices.find(address);
  if (found == world->devices.end()) co_return std::nullopt;
  const SimulatedDevice& settings = found->second.settings;
  if (settings.lowEnergy) co_return std::nullopt;
  co_return DeviceRecord{deviceIdOf(address), address,          settings.name,
                         settings.paired,     settings.canPair, settings.protectionLevel};
}

pellora::Task<std::vector<std::string>> SimulatedBluetooth::findSerialServices(
    const DeviceRecord& device, const Guid& service) {
  const std::shared_ptr<World> world = world_;
  const BluetoothAddress address = device.address;
  co_await systemTime(*world->loop, pellora::Duration{});
  std::vector<std::string> ids;
  const auto found = world->devices.find(address);
  if (found != world->devices.end() && found->second.settings.serialService &&
      service == kSerialPortService) {
    ids.push_back(serviceIdOf(address, service));
  }
  co_return ids;
}

pellora::Task<std::optional<SerialService>> SimulatedBluetooth::openSerialService(
    const std::string& id) {
  const std::shared_ptr<World> world = world_;
  const std::string wanted = id;
  co_await systemTime(*world->loop, pellora::Duration{});
  for (const auto& [address, device] : world->devices) {
    if (serviceIdOf(address, kSerialPortService) != wanted) continue;
    if (!device.settings.serialService || !device.settings.serviceOpens) co_return std::nullopt;
    co_return SerialService{wanted, addressText(address), toString(kSerialPortService)};
  }
  co_return std::nullopt;
}

std::shared_ptr<StreamSocket> SimulatedBluetooth::createStreamSocket() {
  return std::make_shared<SimulatedSocket>(world_);
}

std::optional<WindowsVersion> SimulatedBluetooth::windowsVersion() const {
  return world_->windowsVersion;
}

void SimulatedBluetooth::setPaired(BluetoothAddress address, bool paired) {
  world_->setPaired(address, paired);
}

void SimulatedBluetooth::setPresent(BluetoothAddress address, bool present) {
  auto& settings = world_->device(address).settings;
  const SimulatedDevice before = settings;
  settings.present = present;
  world_->changed(address, before);
}

void SimulatedBluetooth::setSignalStrength(BluetoothAddress address, std::int64_t signalStrength) {
  auto& settings = world_->device(address).settings;
  const SimulatedDevice before = settings;
  settings.signalStrength = signalStrength;
  world_->changed(address, before);
}

void SimulatedBluetooth::setPassTime(pellora::Duration passTime) {
  world_->passTime = passTime;
}

int SimulatedBluetooth::liveWatchers() const {
  return static_cast<int>(std::count_if(world_->watchers.begin(), world_->watchers.end(),
                                        [](const auto& weak) { return !weak.expired(); }));
}

int SimulatedBluetooth::watchersMade() const {
  return world_->watchersMade;
}

void SimulatedBluetooth::scriptPicker(std::optional<BluetoothAddress> choice) {
  world_->pickerScript.push_back(choice);
}

void SimulatedBluetooth::setSystemPicker(bool present) {
  world_->systemPicker = present;
}

int SimulatedBluetooth::pickerShown() const {
  return world_->pickerShown;
}

std::optional<PickerRect> SimulatedBluetooth::lastPickerRect() const {
  return world_->lastPickerRect;
}

int SimulatedBluetooth::pairingRequests() const {
  return world_->pairingRequests;
}

int SimulatedBluetooth::systemPairings() const {
  return world_->systemPairings;
}

std::shared_ptr<DeviceWatcher> SimulatedBluetooth::createDeviceWatcher(
    DeviceSelector selector, DeviceWatcherHandlers handlers) {
  auto watcher = std::make_shared<SimulatedWatcher>(world_, selector, std::move(handlers));
  std::erase_if(world_->watchers, [](const auto& weak) { return weak.expired(); });
  world_->watchers.push_back(watcher);
  ++world_->watchersMade;
  return watcher;
}

void SimulatedBluetooth::failPairedDevices(std::optional<OsError> error) {
  world_->pairedDevicesFailure = std::move(error);
}

std::vector<DeviceInformation> SimulatedBluetooth::pairedClassicDevices() {
  if (world_->pairedDevicesFailure) throw *world_->pairedDevicesFailure;
  std::vector<DeviceInformation> paired;
  for (const auto& [address, device] : world_->devices) {
    if (device.settings.paired && !device.settings.lowEnergy) {
      paired.push_back(World::informationOf(address, device.settings));
    }
  }
  return paired;
}

pellora::Task<PairingResultStatus> SimulatedBluetooth::pairWithSystemUi(
    const DeviceRecord& device) {
  const std::shared_ptr<World> world = world_;
  const BluetoothAddress address = device.address;
  co_await systemTime(*world->loop, pellora::Duration{});
  ++world->systemPairings;
  const SimulatedDevice settings = world->device(address).settings;
  if (settings.pairingFailure) throw *settings.pairingFailure;
  if (settings.paired) co_return kAlreadyPaired;
  if (settings.systemPairingStatus == kPaired) world->setPaired(address, true);
  co_return settings.systemPairingStatus;
}

namespace {

// Hands one request to the caller's handler on a worker thread, as the system does, and waits for
// the answer. The handler's copy of the request is the only one left, so dropping it unanswered
// rejects the pairing.
pellora::Task<RequestAnswer> askCaller(pellora::EventLoop& loop, PairingKind kind,
                                       std::string shown, PairingRequestedHandler handler) {
  auto request = std::make_shared<SimulatedRequest>(loop, kind, std::move(shown));
  const pellora::Completer<RequestAnswer> outcome = request->outcome();
  // (Named, then moved: g++ 12 destroys a lambda made inside a co_await expression twice.)
  auto call = [handler = std::move(handler), request = std::move(request)]() mutable {
    handler(std::move(request));
    return 0;
  };
  co_await pellora::runOnWorker(loop, std::move(call));
  co_return co_await outcome;
}

PairingKind kindOf(PairingAsk asks) {
  switch (asks) {
    case PairingAsk::displayPin:
      return kDisplayPin;
    case PairingAsk::confirmPinMatch:
      return kConfirmPinMatch;
    case PairingAsk::providePin:
      return kProvidePin;
    default:
      return kConfirmOnly;
  }
}

// The outcome of a custom pairing, given the device's settings and the caller's answer (none when
// nothing was asked).
PairingResultStatus outcomeOf(const SimulatedDevice& settings,
                              const std::optional<RequestAnswer>& answer) {
  if (!answer) return kPaired;
  if (!answer->accepted) return kRejectedByHandler;
  if (settings.asks == PairingAsk::providePin && answer->pin != settings.pin) {
    return kAuthenticationFailure;
  }
  return kPaired;
}

}  // namespace

pellora::Task<PairingResultStatus> SimulatedBluetooth::pairCustom(
    const DeviceRecord& device, unsigned kinds, ProtectionLevel,
    PairingRequestedHandler onRequest) {
  const std::shared_ptr<World> world = world_;
  const BluetoothAddress address = device.address;
  PairingRequestedHandler handler = std::move(onRequest);
  co_await systemTime(*world->loop, pellora::Duration{});
  const SimulatedDevice settings = world->device(address).settings;
  if (settings.pairingFailure) throw *settings.pairingFailure;
  if (settings.paired) co_return kAlreadyPaired;
  const PairingKind kind = kindOf(settings.asks);
  const bool asks = settings.asks != PairingAsk::nothing;
  // A ceremony the caller does not offer cannot be held: RequiredHandlerNotRegistered.
  if (asks && ((kinds & kind) == 0 || !handler)) co_return 16;
  std::optional<RequestAnswer> answer;
  if (asks) {
    ++world->pairingRequests;
    const bool shows = kind == kDisplayPin || kind == kConfirmPinMatch;
    std::string shown = shows ? settings.pin : std::string();
    auto asking = askCaller(*world->loop, kind, std::move(shown), std::move(handler));
    answer = co_await std::move(asking);
  }
  const PairingResultStatus status = outcomeOf(settings, answer);
  if (status == kPaired) world->setPaired(address, true);
  co_return status;
}

pellora::Task<UnpairingResultStatus> SimulatedBluetooth::unpair(const DeviceRecord& device) {
  const std::shared_ptr<World> world = world_;
  const BluetoothAddress address = device.address;
  co_await systemTime(*world->loop, pellora::Duration{});
  const SimulatedDevice settings = world->device(address).settings;
  if (settings.pairingFailure) throw *settings.pairingFailure;
  if (settings.unpairStatus == 0) world->setPaired(address, false);
  co_return settings.unpairStatus;
}

bool SimulatedBluetooth::hasDevicePicker() const {
  return world_->systemPicker;
}

pellora::Task<std::optional<DeviceInformation>> SimulatedBluetooth::pickSingleDevice(
    PickerRect where) {
  const std::shared_ptr<World> world = world_;
  ++world->pickerShown;
  world->lastPickerRect = where;
  std::optional<BluetoothAddress> choice;
  if (!world->pickerScript.empty()) {
    choice = world->pickerScript.front();
    world->pickerScript.pop_front();
  }
  co_await systemTime(*world->loop, pellora::Duration{});
  if (!choice) co_return std::nullopt;
  co_return World::informationOf(*choice, world->device(*choice).settings);
}

}  // namespace kelvaro::os
