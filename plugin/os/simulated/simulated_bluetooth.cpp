#include "plugin/os/simulated/simulated_bluetooth.h"

#include <algorithm>
#include <cstdio>
#include <deque>
#include <map>
#include <stdexcept>
#include <utility>

#include "async/completer.h"
#include "async/sleep.h"

namespace kelvaro::os {

using pellora::sim::VirtualClassicPrinter;
using Bytes = std::vector<std::uint8_t>;

namespace {

constexpr std::int32_t kUnexpectedCall = failure::hresult(0x8000000E);
constexpr const char* kUnexpectedCallText = "A method was called at an unexpected time.";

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

std::string deviceIdOf(BluetoothAddress address) {
  return "Simulated#" + addressText(address);
}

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

  pellora::EventLoop* loop;
  std::map<BluetoothAddress, Device> devices;
  std::optional<WindowsVersion> windowsVersion;
};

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

std::string addressText(BluetoothAddress address) {
  char text[18];
  std::snprintf(
      text, sizeof text, "%02X:%02X:%02X:%02X:%02X:%02X",
      static_cast<unsigned>((address >> 40) & 0xFF), static_cast<unsigned>((address >> 32) & 0xFF),
      static_cast<unsigned>((address >> 24) & 0xFF), static_cast<unsigned>((address >> 16) & 0xFF),
      static_cast<unsigned>((address >> 8) & 0xFF), static_cast<unsigned>(address & 0xFF));
  return text;
}

SimulatedBluetooth::SimulatedBluetooth(pellora::EventLoop& loop)
    : world_(std::make_shared<World>(loop)) {}

SimulatedBluetooth::~SimulatedBluetooth() = default;

VirtualClassicPrinter& SimulatedBluetooth::addDevice(BluetoothAddress address,
                                                     SimulatedDevice device,
                                                     pellora::sim::ClassicBehaviour behaviour) {
  World::Device& entry = world_->devices[address];
  entry.settings = std::move(device);
  entry.printer = std::make_unique<VirtualClassicPrinter>(*world_->loop, std::move(behaviour));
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
  co_return DeviceRecord{deviceIdOf(address), address, found->second.settings.name,
                         found->second.settings.paired};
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

}  // namespace kelvaro::os
