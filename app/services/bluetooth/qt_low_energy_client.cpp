#include "app/services/bluetooth/qt_low_energy_client.h"

#include <QBluetoothAddress>
#include <QBluetoothDeviceDiscoveryAgent>
#include <QBluetoothDeviceInfo>
#include <QBluetoothUuid>
#include <QByteArray>
#include <QDBusArgument>
#include <QDBusMessage>
#include <QDBusObjectPath>
#include <QDBusPendingCallWatcher>
#include <QLowEnergyController>
#include <QVariantMap>
#include <algorithm>
#include <chrono>
#include <map>
#include <optional>
#include <utility>

#include "app/services/bluetooth/bluez_gatt_tree.h"
#include "app/services/signal_wait.h"
#include "async/completer.h"
#include "async/sleep.h"
#include "async/timeout.h"

namespace pellora {

namespace {

std::string text(const QString& value) {
  return value.toStdString();
}

std::string uuidText(const QBluetoothUuid& uuid) {
  return text(uuid.toString(QUuid::WithoutBraces).toLower());
}

LowEnergyError failure(const std::string& what, const QString& why) {
  return LowEnergyError(what + ": " + text(why));
}

// Awaits `pending` for at most `limit`, then fails with `message`. Not a coroutine itself: g++ 12
// destroys a capturing lambda made inside a co_await expression twice.
Task<void> within(EventLoop& loop, Completer<void> pending, std::chrono::milliseconds limit,
                  std::string message) {
  return withTimeout(loop, std::move(pending), limit, [message = std::move(message)] {
    return std::make_exception_ptr(LowEnergyError(message));
  });
}

std::chrono::milliseconds seconds(int count) {
  return std::chrono::seconds(count);
}

}  // namespace

struct QtLowEnergyClient::Impl {
  // One device's connection and what is waiting on it.
  struct Link {
    QLowEnergyController* controller = nullptr;
    std::optional<Completer<void>> connecting;
    std::optional<Completer<void>> disconnecting;
    // BlueZ's object of each characteristic, by service and characteristic UUID.
    std::map<std::pair<std::string, std::string>, QString> characteristics;
    // The write BlueZ has not answered yet.
    std::optional<Completer<void>> writing;
  };

  Impl(EventLoop& owner, QDBusConnection dbus) : loop(&owner), bus(std::move(dbus)) {}

  ~Impl() {
    for (auto& [id, link] : links) delete link.controller;
    delete agent;
  }

  // Qt reports every device BlueZ holds when a scan starts, also printers switched off long
  // ago: only a device with a signal strength, or one whose advertisement changed, was seen by
  // this scan.
  void announceScan(const QBluetoothDeviceInfo& info, bool fresh) {
    if (!(info.coreConfigurations() & QBluetoothDeviceInfo::LowEnergyCoreConfiguration)) return;
    const std::string id = deviceIdOf(info);
    known.insert_or_assign(id, info);
    if (!fresh) return;
    LowEnergyScanResult result{id, std::nullopt};
    if (!info.name().isEmpty() && !isAddressAlias(info)) result.name = text(info.name());
    for (const auto& [key, listener] : std::map(scanListeners)) {
      if (scanListeners.contains(key)) listener(result);
    }
  }

  // BlueZ names a device without a name after its address, with dashes for colons.
  static bool isAddressAlias(const QBluetoothDeviceInfo& info) {
    QString address = info.address().toString();
    address.replace(QLatin1Char(':'), QLatin1Char('-'));
    return info.name().compare(address, Qt::CaseInsensitive) == 0;
  }

  void announceState(const std::string& id, bool up) {
    const auto listeners = stateListeners[id];
    for (const auto& [key, listener] : listeners) {
      if (stateListeners[id].contains(key)) listener(up);
    }
  }

  static std::string deviceIdOf(const QBluetoothDeviceInfo& info) {
    // Linux and Windows name devices by address; Apple's systems only by an identifier.
    if (!info.address().isNull()) return text(info.address().toString());
    return uuidText(info.deviceUuid());
  }

  QBluetoothDeviceDiscoveryAgent& scanner() {
    if (agent == nullptr) {
      agent = new QBluetoothDeviceDiscoveryAgent();
      agent->setLowEnergyDiscoveryTimeout(0);  // until stopped
      QObject::connect(
          agent, &QBluetoothDeviceDiscoveryAgent::deviceDiscovered, agent,
          [this](const QBluetoothDeviceInfo& info) { announceScan(info, info.rssi() != 0); });
      QObject::connect(agent, &QBluetoothDeviceDiscoveryAgent::deviceUpdated, agent,
                       [this](const QBluetoothDeviceInfo& info, QBluetoothDeviceInfo::Fields) {
                         announceScan(info, true);
                       });
    }
    return *agent;
  }

  void stopScanning() {
    if (agent == nullptr || !agent->isActive()) return;
    agent->stop();
    lastStop = loop->now();
  }

  Link& link(const std::string& id) {
    const auto found = links.find(id);
    if (found == links.end() || found->second.controller == nullptr ||
        found->second.controller->state() == QLowEnergyController::UnconnectedState) {
      throw LowEnergyError("The device " + id + " is not connected.");
    }
    return found->second;
  }

  // Makes the controller of a device and routes its signals to the waits of its link.
  Link& open(const std::string& id) {
    Link& entry = links[id];
    if (entry.controller != nullptr) {
      // The old controller's late signals must not reach the new connection's waits.
      QObject::disconnect(entry.controller, nullptr, nullptr, nullptr);
      entry.controller->deleteLater();
      entry.characteristics.clear();
    }
    QBluetoothDeviceInfo info;
    if (const auto seen = known.find(id); seen != known.end()) {
      info = seen->second;
    } else {
      info = QBluetoothDeviceInfo(QBluetoothAddress(QString::fromStdString(id)), QString(), 0);
      info.setCoreConfigurations(QBluetoothDeviceInfo::LowEnergyCoreConfiguration);
    }
    QLowEnergyController* controller = QLowEnergyController::createCentral(info);
    entry.controller = controller;
    QObject::connect(controller, &QLowEnergyController::connected, controller, [this, id] {
      Link& current = links[id];
      if (current.connecting) current.connecting->complete();
      announceState(id, true);
    });
    QObject::connect(controller, &QLowEnergyController::disconnected, controller, [this, id] {
      Link& current = links[id];
      const auto lost =
          std::make_exception_ptr(LowEnergyError("The device " + id + " disconnected."));
      for (auto* waiting : {&current.connecting, &current.writing}) {
        if (*waiting) (*waiting)->fail(lost);
      }
      if (current.disconnecting) current.disconnecting->complete();
      announceState(id, false);
    });
    QObject::connect(
        controller, &QLowEnergyController::errorOccurred, controller,
        [this, id, controller](QLowEnergyController::Error) {
          Link& current = links[id];
          const auto error = std::make_exception_ptr(
              failure("Bluetooth Low Energy error with " + id, controller->errorString()));
          for (auto* waiting : {&current.connecting, &current.writing, &current.disconnecting}) {
            if (*waiting) (*waiting)->fail(error);
          }
        });
    return entry;
  }

  EventLoop* loop;
  QDBusConnection bus;
  QBluetoothDeviceDiscoveryAgent* agent = nullptr;
  // When this client last stopped a scan; BlueZ finishes a stop a little later.
  std::optional<TimePoint> lastStop;
  std::map<std::string, QBluetoothDeviceInfo> known;
  std::map<std::string, Link> links;
  std::map<int, std::function<void(const LowEnergyScanResult&)>> scanListeners;
  std::map<std::string, std::map<int, std::function<void(bool)>>> stateListeners;
  int nextListener = 1;
};

namespace {

using Impl = QtLowEnergyClient::Impl;

// One call to BlueZ, answered (or failed by the bus) within `limitMs`.
Task<QDBusMessage> callBluez(std::shared_ptr<Impl> impl, QDBusMessage call, int limitMs) {
  auto* watcher = new QDBusPendingCallWatcher(impl->bus.asyncCall(call, limitMs));
  Completer<QDBusMessage> answered(*impl->loop);
  QObject::connect(watcher, &QDBusPendingCallWatcher::finished, watcher,
                   [answered](QDBusPendingCallWatcher* finished) mutable {
                     answered.complete(finished->reply());
                     finished->deleteLater();
                   });
  co_return co_await answered;
}

// BlueZ's devices and GATT characteristics as they stand; failures say `what` could not be done.
Task<BluezGattTree> bluezTree(std::shared_ptr<Impl> impl, std::string what) {
  if (!impl->bus.isConnected()) throw LowEnergyError(what + ": there is no system bus.");
  const QDBusMessage reply = co_await callBluez(
      impl,
      QDBusMessage::createMethodCall(QStringLiteral("org.bluez"), QStringLiteral("/"),
                                     QStringLiteral("org.freedesktop.DBus.ObjectManager"),
                                     QStringLiteral("GetManagedObjects")),
      QtLowEnergyClient::kBusLimitMs);
  if (reply.type() == QDBusMessage::ErrorMessage) throw failure(what, reply.errorMessage());
  if (reply.arguments().isEmpty() || !reply.arguments().at(0).canConvert<QDBusArgument>()) {
    throw LowEnergyError(what + ": its answer is not an object tree.");
  }
  co_return readBluezGattTree(reply.arguments().at(0).value<QDBusArgument>());
}

// Qt starts no discovery of its own while the adapter still reports one, and then never ends the
// one it restarts later: a scan started before BlueZ has finished this client's last stop would
// leave discovery running for good. So a scan waits for that stop, for a short while at most (the
// adapter also reports discovery while another program scans).
Task<void> settleOwnStop(std::shared_ptr<Impl> impl) {
  if (!impl->lastStop) co_return;
  const TimePoint until = *impl->lastStop + QtLowEnergyClient::kStopSettleLimit;
  while (impl->loop->now() < until) {
    BluezGattTree tree;
    try {
      tree = co_await bluezTree(impl, "Cannot ask BlueZ whether it is still scanning");
    } catch (const LowEnergyError&) {
      // Without BlueZ to ask, the scan's own start says what is wrong.
      co_return;
    }
    const bool discovering = std::any_of(tree.adapters.begin(), tree.adapters.end(),
                                         [](const auto& adapter) { return adapter.discovering; });
    if (!discovering) co_return;
    co_await sleep(*impl->loop, std::chrono::milliseconds(20));
  }
}

Task<void> startScanOn(std::shared_ptr<Impl> impl) {
  if (impl->scanner().isActive()) co_return;
  co_await settleOwnStop(impl);
  QBluetoothDeviceDiscoveryAgent& agent = impl->scanner();
  if (agent.isActive()) co_return;
  // Errors that come later than the start (the adapter switched off) end the scan's results.
  {
    SignalWait<void> started(*impl->loop);
    started.on(
        &agent, &QBluetoothDeviceDiscoveryAgent::errorOccurred,
        [](Completer<void>& result, QBluetoothDeviceDiscoveryAgent::Error) { result.complete(); });
    agent.start(QBluetoothDeviceDiscoveryAgent::LowEnergyMethod);
    // The agent reports a missing adapter or a refusal within the start or on the next turns;
    // its error state says which it was.
    impl->loop->post([result = started.result()]() mutable { result.complete(); });
    co_await started;
  }
  if (agent.error() != QBluetoothDeviceDiscoveryAgent::NoError) {
    const QString why = agent.errorString();
    impl->stopScanning();
    throw failure("Cannot scan for Bluetooth devices", why);
  }
}

Task<void> stopScanOn(std::shared_ptr<Impl> impl) {
  impl->stopScanning();
  co_return;
}

// Scans until the device `id` is seen or the time to find it again has passed, so that BlueZ
// holds it again after dropping it (BlueZ forgets a device seen only in a scan shortly after).
// A scan that was already running is left running.
Task<void> seeAgain(std::shared_ptr<Impl> impl, std::string id) {
  Completer<void> seen(*impl->loop);
  const int key = impl->nextListener++;
  const QString wanted = QString::fromStdString(id);
  impl->scanListeners.emplace(key, [seen, wanted](const LowEnergyScanResult& result) mutable {
    if (QString::fromStdString(result.deviceId).compare(wanted, Qt::CaseInsensitive) == 0) {
      seen.complete();
    }
  });
  const bool started = !impl->scanner().isActive();
  std::exception_ptr failed;
  try {
    if (started) co_await startScanOn(impl);
    co_await within(*impl->loop, seen, seconds(QtLowEnergyClient::kFindAgainSeconds),
                    "The device " + id + " is not in range.");
  } catch (...) {
    failed = std::current_exception();
  }
  impl->scanListeners.erase(key);
  if (started) impl->stopScanning();
  if (failed) std::rethrow_exception(failed);
}

Task<void> connectOn(std::shared_ptr<Impl> impl, std::string id) {
  if (id.empty()) throw LowEnergyError("No device to connect to.");
  const TimePoint deadline =
      impl->loop->now() + std::chrono::seconds(LowEnergyClient::kConnectLimitSeconds);
  Completer<void> connected(*impl->loop);
  for (bool firstTry = true;; firstTry = false) {
    Impl::Link& link = impl->open(id);
    connected = Completer<void>(*impl->loop);
    link.connecting = connected;
    link.controller->connectToDevice();
    // The controller fails at once when BlueZ holds no such device (BlueZ drops a device seen
    // only in a scan soon after the scan), or when there is no adapter.
    const QLowEnergyController::Error error = link.controller->error();
    if (error == QLowEnergyController::UnknownRemoteDeviceError && firstTry) {
      impl->links[id].connecting.reset();
      co_await seeAgain(impl, id);
      continue;
    }
    if (error != QLowEnergyController::NoError) {
      connected.fail(std::make_exception_ptr(
          failure("Bluetooth Low Energy error with " + id, link.controller->errorString())));
    }
    break;
  }
  try {
    const auto left = std::max(
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - impl->loop->now()),
        std::chrono::milliseconds(0));
    co_await within(*impl->loop, connected, left,
                    "The device " + id + " did not connect within " +
                        std::to_string(LowEnergyClient::kConnectLimitSeconds) + " seconds.");
  } catch (...) {
    Impl::Link& failed = impl->links[id];
    failed.connecting.reset();
    if (failed.controller != nullptr) failed.controller->disconnectFromDevice();
    throw;
  }
  impl->links[id].connecting.reset();
}

CharacteristicProperties propertiesOf(const QStringList& flags) {
  auto has = [&flags](const char* flag) { return flags.contains(QLatin1String(flag)); };
  return CharacteristicProperties{.read = has("read"),
                                  .write = has("write"),
                                  .writeWithoutResponse = has("write-without-response"),
                                  .notify = has("notify"),
                                  .indicate = has("indicate")};
}

// The services as BlueZ resolved them on connecting, read from its object tree: nothing is read
// from the device itself (Qt's own discovery reads every readable value).
Task<std::vector<LowEnergyService>> servicesOn(std::shared_ptr<Impl> impl, std::string id) {
  impl->link(id);
  const BluezGattTree tree =
      co_await bluezTree(impl, "Cannot read the services of " + id + " from BlueZ");
  Impl::Link& link = impl->link(id);
  const BluezDeviceRecord* device = tree.device(id);
  if (device == nullptr) throw LowEnergyError("The device " + id + " is not connected.");
  link.characteristics.clear();
  std::vector<LowEnergyService> services;
  for (const BluezCharacteristicRecord* characteristic : tree.characteristicsOf(device->path)) {
    auto service = std::find_if(services.begin(), services.end(), [&](const auto& each) {
      return each.uuid == characteristic->serviceUuid;
    });
    if (service == services.end()) {
      services.push_back(LowEnergyService{characteristic->serviceUuid, {}});
      service = std::prev(services.end());
    }
    service->characteristics.push_back(
        LowEnergyCharacteristic{characteristic->uuid, propertiesOf(characteristic->flags)});
    link.characteristics.try_emplace({characteristic->serviceUuid, characteristic->uuid},
                                     characteristic->path);
  }
  co_return services;
}

Task<int> mtuOn(std::shared_ptr<Impl> impl, std::string id, int mtu) {
  const BluezGattTree tree = co_await bluezTree(impl, "Cannot read the MTU from BlueZ");
  if (const BluezDeviceRecord* device = tree.device(id)) {
    for (const BluezCharacteristicRecord* characteristic : tree.characteristicsOf(device->path)) {
      if (characteristic->mtu) co_return std::min(mtu, *characteristic->mtu);
    }
  }
  throw LowEnergyError("BlueZ reports no MTU for " + id + ".");
}

// A write is finished when BlueZ has answered it, also a write without response: BlueZ answers
// once the bytes have gone to the radio, and refuses them when they cannot go.
Task<void> writeOn(std::shared_ptr<Impl> impl, std::string id, std::string serviceUuid,
                   std::string characteristicUuid, std::span<const std::uint8_t> bytes,
                   bool withoutResponse) {
  Impl::Link& link = impl->link(id);
  const auto found =
      link.characteristics.find({text(QString::fromStdString(serviceUuid).toLower()),
                                 text(QString::fromStdString(characteristicUuid).toLower())});
  if (found == link.characteristics.end()) {
    throw LowEnergyError("The device " + id + " has no characteristic " + characteristicUuid +
                         " in the service " + serviceUuid + ".");
  }
  QDBusMessage call = QDBusMessage::createMethodCall(
      QStringLiteral("org.bluez"), found->second, QStringLiteral("org.bluez.GattCharacteristic1"),
      QStringLiteral("WriteValue"));
  const QVariantMap options{{QStringLiteral("type"), withoutResponse ? QStringLiteral("command")
                                                                     : QStringLiteral("request")}};
  call << QByteArray(reinterpret_cast<const char*>(bytes.data()),
                     static_cast<qsizetype>(bytes.size()))
       << options;
  Completer<void> written(*impl->loop);
  link.writing = written;
  auto* watcher = new QDBusPendingCallWatcher(
      impl->bus.asyncCall(call, QtLowEnergyClient::kStepLimitSeconds * 1000));
  QObject::connect(watcher, &QDBusPendingCallWatcher::finished, watcher,
                   [written](QDBusPendingCallWatcher* finished) mutable {
                     const QDBusMessage reply = finished->reply();
                     if (reply.type() == QDBusMessage::ErrorMessage) {
                       written.fail(std::make_exception_ptr(
                           failure("The printer refused the data", reply.errorMessage())));
                     } else {
                       written.complete();
                     }
                     finished->deleteLater();
                   });
  std::exception_ptr failed;
  try {
    co_await written;
  } catch (...) {
    failed = std::current_exception();
  }
  if (const auto current = impl->links.find(id); current != impl->links.end()) {
    current->second.writing.reset();
  }
  if (failed) std::rethrow_exception(failed);
}

Task<std::optional<std::string>> nameOn(std::shared_ptr<Impl> impl, std::string id) {
  const std::string what = "Cannot look up " + id + " in BlueZ";
  BluezGattTree tree = co_await bluezTree(impl, what);
  if (tree.device(id) == nullptr) {
    co_await seeAgain(impl, id);
    tree = co_await bluezTree(impl, what);
  }
  const BluezDeviceRecord* device = tree.device(id);
  if (device == nullptr) throw LowEnergyError("The device " + id + " is not in range.");
  co_return device->name;
}

Task<void> disconnectOn(std::shared_ptr<Impl> impl, std::string id) {
  const auto found = impl->links.find(id);
  if (found == impl->links.end() || found->second.controller == nullptr) co_return;
  QLowEnergyController* controller = found->second.controller;
  if (controller->state() != QLowEnergyController::UnconnectedState) {
    Completer<void> ended(*impl->loop);
    found->second.disconnecting = ended;
    controller->disconnectFromDevice();
    if (controller->state() == QLowEnergyController::UnconnectedState) ended.complete();
    co_await within(*impl->loop, ended, seconds(QtLowEnergyClient::kStepLimitSeconds),
                    "The device " + id + " did not disconnect in time.");
  }
  const auto current = impl->links.find(id);
  if (current != impl->links.end()) {
    if (current->second.controller != nullptr) current->second.controller->deleteLater();
    impl->links.erase(current);
  }
}

}  // namespace

QtLowEnergyClient::QtLowEnergyClient(EventLoop& loop, QDBusConnection bus)
    : impl_(std::make_shared<Impl>(loop, std::move(bus))) {}

QtLowEnergyClient::~QtLowEnergyClient() = default;

Task<void> QtLowEnergyClient::requestPermissions() {
  // Desktop systems grant Bluetooth to every program; there is nothing to ask for.
  co_return;
}

Subscription QtLowEnergyClient::scanResults(
    std::function<void(const LowEnergyScanResult&)> listener) {
  const int key = impl_->nextListener++;
  impl_->scanListeners.emplace(key, std::move(listener));
  return Subscription([weak = std::weak_ptr<Impl>(impl_), key] {
    if (auto impl = weak.lock()) impl->scanListeners.erase(key);
  });
}

Task<void> QtLowEnergyClient::startScan() {
  return startScanOn(impl_);
}

Task<void> QtLowEnergyClient::stopScan() {
  return stopScanOn(impl_);
}

Subscription QtLowEnergyClient::connectionState(const std::string& deviceId,
                                                std::function<void(bool)> listener) {
  const int key = impl_->nextListener++;
  impl_->stateListeners[deviceId].emplace(key, std::move(listener));
  return Subscription([weak = std::weak_ptr<Impl>(impl_), deviceId, key] {
    if (auto impl = weak.lock()) impl->stateListeners[deviceId].erase(key);
  });
}

Task<void> QtLowEnergyClient::connect(std::string deviceId) {
  return connectOn(impl_, std::move(deviceId));
}

Task<std::vector<LowEnergyService>> QtLowEnergyClient::discoverServices(std::string deviceId) {
  return servicesOn(impl_, std::move(deviceId));
}

Task<int> QtLowEnergyClient::requestMtu(std::string deviceId, int mtu) {
  return mtuOn(impl_, std::move(deviceId), mtu);
}

Task<void> QtLowEnergyClient::write(std::string deviceId, std::string service,
                                    std::string characteristic, std::span<const std::uint8_t> bytes,
                                    bool withoutResponse) {
  return writeOn(impl_, std::move(deviceId), std::move(service), std::move(characteristic), bytes,
                 withoutResponse);
}

Task<void> QtLowEnergyClient::disconnect(std::string deviceId) {
  return disconnectOn(impl_, std::move(deviceId));
}

Task<std::optional<std::string>> QtLowEnergyClient::advertisedName(std::string deviceId) {
  return nameOn(impl_, std::move(deviceId));
}

}  // namespace pellora
