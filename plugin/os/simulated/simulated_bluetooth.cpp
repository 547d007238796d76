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

[[noreturn]] void Fail(std::int32_t code, const char* text) {
  throw OsError(code, text);
}

// Lets the system take `wait` of loop time; without a wait, it answers on a later turn of the
// loop, as a real system never answers inside the call.
pellora::Task<void> SystemTime(pellora::EventLoop& loop, pellora::Duration wait) {
  if (wait > pellora::Duration{}) {
    co_await pellora::sleep(loop, wait);
  } else {
    pellora::Completer<void> turn(loop);
    loop.post([turn]() mutable { turn.complete(); });
    co_await turn;
  }
}

std::string DeviceIdOf(BluetoothAddress address, bool low_energy = false) {
  return AssociationEndpointId(SimulatedBluetooth::kLocalAddress, address, low_energy);
}

class SimulatedWatcher;

std::string ServiceIdOf(BluetoothAddress address, const Guid& service) {
  return DeviceIdOf(address) + "#RFCOMM:{" + ToString(service) + "}";
}

}  // namespace

// One socket's connection to a device: what the printer sent and how the link stands. The printer
// reaches it only through a weak reference, so a socket that is gone simply stops receiving.
struct Link {
  explicit Link(BluetoothAddress device) : address(device) {}

  BluetoothAddress address;
  std::deque<std::uint8_t> inbound;
  bool peer_closed = false;
  bool closed = false;
  std::optional<OsError> broken;
  // The wait of a read that found nothing to take.
  std::optional<pellora::Completer<void>> arrival;

  void Wake() {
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
    int failing_stores = 0;
    std::optional<OsError> store_error;
  };

  explicit World(pellora::EventLoop& owner) : loop(&owner) {}

  Device& DeviceAt(BluetoothAddress address) {
    const auto found = devices.find(address);
    if (found == devices.end())
      throw std::out_of_range("no simulated device " + AddressText(address));
    return found->second;
  }

  // The device a socket layer host name names, and its address.
  std::pair<BluetoothAddress, Device*> FindByHost(const std::string& host_name) {
    for (auto& [address, device] : devices) {
      if (AddressText(address) == host_name) return {address, &device};
    }
    return {0, nullptr};
  }

  // The record discovery reports for a device.
  static DeviceInformation InformationOf(BluetoothAddress address, const SimulatedDevice& device) {
    DeviceInformation info;
    info.id = DeviceIdOf(address, device.low_energy);
    info.name = device.name;
    info.paired = device.paired;
    if (device.reports_address) info.properties.device_address = AddressText(address);
    info.properties.is_paired = device.paired;
    info.properties.signal_strength = device.signal_strength;
    return info;
  }

  // Tells the running watchers that the device changed from `before` to its present settings.
  void Changed(BluetoothAddress address, const SimulatedDevice& before);

  void SetPaired(BluetoothAddress address, bool paired) {
    auto& settings = DeviceAt(address).settings;
    const SimulatedDevice before = settings;
    settings.paired = paired;
    Changed(address, before);
  }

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

namespace {

// Whether a watcher over `selector` reports the device.
bool Offers(DeviceSelector selector, const SimulatedDevice& device) {
  if (!device.present) return false;
  if (selector == DeviceSelector::unpairedClassic) return !device.low_energy && !device.paired;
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
    thread_ = std::thread([this] { Deliver(); });
  }

  ~SimulatedWatcher() override {
    world_->loop->cancel(pass_timer_);
    {
      std::lock_guard lock(queue_mutex_);
      quit_ = true;
    }
    wake_up_.notify_one();
    thread_.join();
  }

  DeviceWatcherStatus Status() const override { return status_.load(); }

  void Start() override {
    const auto now = status_.load();
    if (now != DeviceWatcherStatus::created && now != DeviceWatcherStatus::stopped &&
        now != DeviceWatcherStatus::aborted) {
      Fail(kUnexpectedCall, kUnexpectedCallText);
    }
    status_ = DeviceWatcherStatus::started;
    for (const auto& [address, device] : world_->devices) {
      if (Offers(selector_, device.settings)) {
        Queue(Event{Event::added,
                    SimulatedBluetooth::World::InformationOf(address, device.settings)});
      }
    }
    std::weak_ptr<SimulatedWatcher> weak = weak_from_this();
    pass_timer_ = world_->loop->schedule(world_->loop->now() + world_->pass_time, [weak] {
      if (const auto watcher = weak.lock()) watcher->Queue(Event{Event::completed, {}});
    });
  }

  void Stop() override {
    const auto now = status_.load();
    if (now != DeviceWatcherStatus::started && now != DeviceWatcherStatus::enumerationCompleted) {
      Fail(kUnexpectedCall, kUnexpectedCallText);
    }
    status_ = DeviceWatcherStatus::stopping;
    world_->loop->cancel(pass_timer_);
    Queue(Event{Event::stopped, {}});
  }

  void RemoveHandlers() override {
    std::lock_guard lock(handlers_mutex_);
    handlers_ = {};
  }

  // A device changed on the loop thread: report it if the watcher is running.
  void Changed(BluetoothAddress address, const SimulatedDevice& before,
               const SimulatedDevice& after) {
    const auto now = status_.load();
    if (now != DeviceWatcherStatus::started && now != DeviceWatcherStatus::enumerationCompleted) {
      return;
    }
    const bool was = Offers(selector_, before);
    const bool is = Offers(selector_, after);
    auto info = SimulatedBluetooth::World::InformationOf(address, after);
    if (!was && is) {
      Queue(Event{Event::added, std::move(info)});
    } else if (was && !is) {
      Queue(Event{Event::removed, std::move(info)});
    } else if (was && is) {
      Queue(Event{Event::updated, std::move(info)});
    }
  }

 private:
  struct Event {
    enum Kind { added, updated, removed, completed, stopped } kind;
    DeviceInformation info;
  };

  void Queue(Event event) {
    world_->loop->beginElsewhere();
    {
      std::lock_guard lock(queue_mutex_);
      events_.push_back(std::move(event));
    }
    wake_up_.notify_one();
  }

  void Deliver() {
    for (;;) {
      Event event;
      {
        std::unique_lock lock(queue_mutex_);
        wake_up_.wait(lock, [this] { return quit_ || !events_.empty(); });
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
        std::lock_guard lock(handlers_mutex_);
        const DeviceInformationUpdate update{event.info.id, event.info.properties, std::nullopt};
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
            if (handlers_.enumeration_completed) handlers_.enumeration_completed();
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
  pellora::TimerId pass_timer_ = 0;

  std::mutex handlers_mutex_;
  DeviceWatcherHandlers handlers_;

  std::mutex queue_mutex_;
  std::condition_variable wake_up_;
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
  ~SimulatedRequest() override { Answer(RequestAnswer{}); }

  PairingKind Kind() const override { return kind_; }
  std::string Pin() const override { return pin_; }
  void Accept() override { Answer(RequestAnswer{true, {}}); }
  void AcceptWithPin(const std::string& pin) override { Answer(RequestAnswer{true, pin}); }

  pellora::Completer<RequestAnswer> Outcome() const { return answer_; }

 private:
  void Answer(RequestAnswer answer) {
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

void SimulatedBluetooth::World::Changed(BluetoothAddress address, const SimulatedDevice& before) {
  const SimulatedDevice& after = DeviceAt(address).settings;
  std::erase_if(watchers, [](const auto& weak) { return weak.expired(); });
  for (const auto& weak : watchers) {
    if (const auto watcher = weak.lock()) watcher->Changed(address, before, after);
  }
}

namespace {

using World = SimulatedBluetooth::World;

class SimulatedSocket final : public StreamSocket {
 public:
  explicit SimulatedSocket(std::shared_ptr<World> world) : world_(std::move(world)) {}
  ~SimulatedSocket() override { Close(); }

  pellora::Task<void> Connect(const SerialService& service) override {
    if (closed_) Fail(failure::kClosed, failure::kClosedText);
    if (link_ || connecting_) Fail(kUnexpectedCall, kUnexpectedCallText);
    connecting_ = true;
    const auto [address, device] = world_->FindByHost(service.host_name);
    co_await SystemTime(*world_->loop,
                        device != nullptr ? device->settings.connect_time : pellora::Duration{});
    connecting_ = false;
    if (closed_) Fail(failure::kOperationAborted, failure::kOperationAbortedText);
    if (device == nullptr) Fail(failure::kTimedOut, failure::kTimedOutText);
    if (device->settings.connect_failure) throw *device->settings.connect_failure;
    Attach(address, *device);
  }

  pellora::Task<Bytes> Read(std::size_t max_bytes) override {
    if (reading_ || !link_ || max_bytes == 0) Fail(kUnexpectedCall, kUnexpectedCallText);
    reading_ = true;
    bool waited = false;
    for (;;) {
      if (closed_) {
        reading_ = false;
        if (waited) Fail(failure::kOperationAborted, failure::kOperationAbortedText);
        Fail(failure::kClosed, failure::kClosedText);
      }
      if (!link_->inbound.empty()) {
        const std::size_t count = std::min(max_bytes, link_->inbound.size());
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
      if (link_->peer_closed) {
        reading_ = false;
        co_return Bytes{};
      }
      pellora::Completer<void> arrival(*world_->loop);
      link_->arrival.emplace(arrival);
      waited = true;
      co_await arrival;
    }
  }

  pellora::Task<void> Write(Bytes bytes) override {
    if (closed_ || !link_) Fail(failure::kClosed, failure::kClosedText);
    const std::shared_ptr<Link> link = link_;
    World::Device& device = world_->DeviceAt(link->address);
    co_await SystemTime(*world_->loop, device.settings.store_time);
    if (closed_) Fail(failure::kOperationAborted, failure::kOperationAbortedText);
    if (device.failing_stores > 0) {
      --device.failing_stores;
      throw *device.store_error;
    }
    // A link the peer has left (or that a newer connection replaced) takes no more bytes.
    if (link->peer_closed || link->broken || device.current.lock() != link) {
      Fail(failure::kConnectionAborted, failure::kConnectionAbortedText);
    }
    device.printer->fromHost(bytes);
  }

  void Close() override {
    if (closed_) return;
    closed_ = true;
    if (!link_) return;
    link_->closed = true;
    link_->Wake();
    World::Device& device = world_->DeviceAt(link_->address);
    if (device.current.lock() == link_) {
      device.current.reset();
      device.printer->drop();
    }
  }

 private:
  // The printer talks to this socket from now on; an older link to it hears nothing more.
  void Attach(BluetoothAddress address, World::Device& device) {
    link_ = std::make_shared<Link>(address);
    device.current = link_;
    ++device.connects;
    const std::weak_ptr<Link> weak = link_;
    device.printer->connect(
        [weak](Bytes bytes) {
          const auto link = weak.lock();
          if (!link || link->closed) return;
          link->inbound.insert(link->inbound.end(), bytes.begin(), bytes.end());
          link->Wake();
        },
        [weak] {
          const auto link = weak.lock();
          if (!link) return;
          link->peer_closed = true;
          link->Wake();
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

VirtualClassicPrinter& SimulatedBluetooth::AddDevice(BluetoothAddress address,
                                                     SimulatedDevice device,
                                                     pellora::sim::ClassicBehaviour behaviour) {
  World::Device& entry = world_->devices[address];
  entry.settings = std::move(device);
  entry.printer = std::make_unique<VirtualClassicPrinter>(*world_->loop, std::move(behaviour));
  // Running watchers see a device that comes into range.
  SimulatedDevice before = entry.settings;
  before.present = false;
  world_->Changed(address, before);
  return *entry.printer;
}

SimulatedDevice& SimulatedBluetooth::Device(BluetoothAddress address) {
  return world_->DeviceAt(address).settings;
}

VirtualClassicPrinter& SimulatedBluetooth::Printer(BluetoothAddress address) {
  return *world_->DeviceAt(address).printer;
}

void SimulatedBluetooth::FailStores(BluetoothAddress address, int count, OsError error) {
  World::Device& device = world_->DeviceAt(address);
  device.failing_stores = count;
  device.store_error = std::move(error);
}

void SimulatedBluetooth::BreakLink(BluetoothAddress address, OsError error) {
  World::Device& device = world_->DeviceAt(address);
  const auto link = device.current.lock();
  if (!link) return;
  link->broken = std::move(error);
  link->Wake();
  device.current.reset();
  device.printer->drop();
}

void SimulatedBluetooth::SendFromDevice(BluetoothAddress address, std::vector<std::uint8_t> bytes) {
  const auto link = world_->DeviceAt(address).current.lock();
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
  const std::shared_ptr<World> world = world_;
  co_await SystemTime(*world->loop, pellora::Duration{});
  const auto found = world->devices.find(address);
  if (found == world->devices.end()) co_return std::nullopt;
  const SimulatedDevice& settings = found->second.settings;
  if (settings.low_energy) co_return std::nullopt;
  co_return DeviceRecord{DeviceIdOf(address), address,           settings.name,
                         settings.paired,     settings.can_pair, settings.protection_level};
}

pellora::Task<std::vector<std::string>> SimulatedBluetooth::FindSerialServices(
    const DeviceRecord& device, const Guid& service) {
  const std::shared_ptr<World> world = world_;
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
  const std::shared_ptr<World> world = world_;
  const std::string wanted = id;
  co_await SystemTime(*world->loop, pellora::Duration{});
  for (const auto& [address, device] : world->devices) {
    if (ServiceIdOf(address, kSerialPortService) != wanted) continue;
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

int SimulatedBluetooth::LiveWatchers() const {
  return static_cast<int>(std::count_if(world_->watchers.begin(), world_->watchers.end(),
                                        [](const auto& weak) { return !weak.expired(); }));
}

int SimulatedBluetooth::WatchersMade() const {
  return world_->watchers_made;
}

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
  world_->watchers.push_back(watcher);
  ++world_->watchers_made;
  return watcher;
}

void SimulatedBluetooth::FailPairedDevices(std::optional<OsError> error) {
  world_->paired_devices_failure = std::move(error);
}

std::vector<DeviceInformation> SimulatedBluetooth::PairedClassicDevices() {
  if (world_->paired_devices_failure) throw *world_->paired_devices_failure;
  std::vector<DeviceInformation> paired;
  for (const auto& [address, device] : world_->devices) {
    if (device.settings.paired && !device.settings.low_energy) {
      paired.push_back(World::InformationOf(address, device.settings));
    }
  }
  return paired;
}

pellora::Task<PairingResultStatus> SimulatedBluetooth::PairWithSystemUi(
    const DeviceRecord& device) {
  const std::shared_ptr<World> world = world_;
  const BluetoothAddress address = device.address;
  co_await SystemTime(*world->loop, pellora::Duration{});
  ++world->system_pairings;
  const SimulatedDevice settings = world->DeviceAt(address).settings;
  if (settings.pairing_failure) throw *settings.pairing_failure;
  if (settings.paired) co_return kAlreadyPaired;
  if (settings.system_pairing_status == kPaired) world->SetPaired(address, true);
  co_return settings.system_pairing_status;
}

namespace {

// Hands one request to the caller's handler on a worker thread, as the system does, and waits for
// the answer. The handler's copy of the request is the only one left, so dropping it unanswered
// rejects the pairing.
pellora::Task<RequestAnswer> AskCaller(pellora::EventLoop& loop, PairingKind kind,
                                       std::string shown, PairingRequestedHandler handler) {
  auto request = std::make_shared<SimulatedRequest>(loop, kind, std::move(shown));
  const pellora::Completer<RequestAnswer> outcome = request->Outcome();
  // (Named, then moved: g++ 12 destroys a lambda made inside a co_await expression twice.)
  auto call = [handler = std::move(handler), request = std::move(request)]() mutable {
    handler(std::move(request));
    return 0;
  };
  co_await pellora::runOnWorker(loop, std::move(call));
  co_return co_await outcome;
}

PairingKind KindOf(PairingAsk asks) {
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
PairingResultStatus OutcomeOf(const SimulatedDevice& settings,
                              const std::optional<RequestAnswer>& answer) {
  if (!answer) return kPaired;
  if (!answer->accepted) return kRejectedByHandler;
  if (settings.asks == PairingAsk::providePin && answer->pin != settings.pin) {
    return kAuthenticationFailure;
  }
  return kPaired;
}

}  // namespace

pellora::Task<PairingResultStatus> SimulatedBluetooth::PairCustom(
    const DeviceRecord& device, unsigned kinds, ProtectionLevel,
    PairingRequestedHandler on_request) {
  const std::shared_ptr<World> world = world_;
  const BluetoothAddress address = device.address;
  PairingRequestedHandler handler = std::move(on_request);
  co_await SystemTime(*world->loop, pellora::Duration{});
  const SimulatedDevice settings = world->DeviceAt(address).settings;
  if (settings.pairing_failure) throw *settings.pairing_failure;
  if (settings.paired) co_return kAlreadyPaired;
  const PairingKind kind = KindOf(settings.asks);
  const bool asks = settings.asks != PairingAsk::nothing;
  // A ceremony the caller does not offer cannot be held: RequiredHandlerNotRegistered.
  if (asks && ((kinds & kind) == 0 || !handler)) co_return 16;
  std::optional<RequestAnswer> answer;
  if (asks) {
    ++world->pairing_requests;
    const bool shows = kind == kDisplayPin || kind == kConfirmPinMatch;
    std::string shown = shows ? settings.pin : std::string();
    auto asking = AskCaller(*world->loop, kind, std::move(shown), std::move(handler));
    answer = co_await std::move(asking);
  }
  const PairingResultStatus status = OutcomeOf(settings, answer);
  if (status == kPaired) world->SetPaired(address, true);
  co_return status;
}

pellora::Task<UnpairingResultStatus> SimulatedBluetooth::Unpair(const DeviceRecord& device) {
  const std::shared_ptr<World> world = world_;
  const BluetoothAddress address = device.address;
  co_await SystemTime(*world->loop, pellora::Duration{});
  const SimulatedDevice settings = world->DeviceAt(address).settings;
  if (settings.pairing_failure) throw *settings.pairing_failure;
  if (settings.unpair_status == 0) world->SetPaired(address, false);
  co_return settings.unpair_status;
}

bool SimulatedBluetooth::HasDevicePicker() const {
  return world_->system_picker;
}

pellora::Task<std::optional<DeviceInformation>> SimulatedBluetooth::PickSingleDevice(
    PickerRect where) {
  const std::shared_ptr<World> world = world_;
  ++world->picker_shown;
  world->last_picker_rect = where;
  std::optional<BluetoothAddress> choice;
  if (!world->picker_script.empty()) {
    choice = world->picker_script.front();
    world->picker_script.pop_front();
  }
  co_await SystemTime(*world->loop, pellora::Duration{});
  if (!choice) co_return std::nullopt;
  co_return World::InformationOf(*choice, world->DeviceAt(*choice).settings);
}

}  // namespace kelvaro::os
