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
#include <QDBusPendingReply>
#include <QLowEnergyCharacteristic>
#include <QLowEnergyController>
#include <QLowEnergyService>
#include <QVariantMap>
#include <algorithm>
#include <map>
#include <optional>
#include <utility>

#include "app/services/signal_wait.h"
#include "async/completer.h"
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
  return withTimeout(loop, std::move(pending), limit,
                     [message = std::move(message)] {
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
    std::optional<Completer<void>> discovering;
    std::optional<Completer<void>> disconnecting;
    std::map<std::string, QLowEnergyService*> services;
    // The service a write with response waits on, and its wait.
    std::optional<Completer<void>> writing;
  };

  Impl(EventLoop& owner, QDBusConnection dbus) : loop(&owner), bus(std::move(dbus)) {}

  ~Impl() {
    for (auto& [id, link] : links) delete link.controller;
    delete agent;
  }

  void announceScan(const QBluetoothDeviceInfo& info) {
    if (!(info.coreConfigurations() & QBluetoothDeviceInfo::LowEnergyCoreConfiguration)) return;
    const std::string id = deviceIdOf(info);
    known.insert_or_assign(id, info);
    LowEnergyScanResult result{id, std::nullopt};
    if (!info.name().isEmpty()) result.name = text(info.name());
    for (const auto& [key, listener] : std::map(scanListeners)) {
      if (scanListeners.contains(key)) listener(result);
    }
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
      QObject::connect(agent, &QBluetoothDeviceDiscoveryAgent::deviceDiscovered, agent,
                       [this](const QBluetoothDeviceInfo& info) { announceScan(info); });
      QObject::connect(agent, &QBluetoothDeviceDiscoveryAgent::deviceUpdated, agent,
                       [this](const QBluetoothDeviceInfo& info, QBluetoothDeviceInfo::Fields) {
                         announceScan(info);
                       });
    }
    return *agent;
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
      entry.services.clear();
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
      for (auto* waiting : {&current.connecting, &current.discovering, &current.writing}) {
        if (*waiting) (*waiting)->fail(lost);
      }
      if (current.disconnecting) current.disconnecting->complete();
      announceState(id, false);
    });
    QObject::connect(controller, &QLowEnergyController::errorOccurred, controller,
                     [this, id, controller](QLowEnergyController::Error) {
                       Link& current = links[id];
                       const auto error = std::make_exception_ptr(failure(
                           "Bluetooth Low Energy error with " + id, controller->errorString()));
                       for (auto* waiting : {&current.connecting, &current.discovering,
                                             &current.writing, &current.disconnecting}) {
                         if (*waiting) (*waiting)->fail(error);
                       }
                     });
    QObject::connect(controller, &QLowEnergyController::discoveryFinished, controller, [this, id] {
      Link& current = links[id];
      if (current.discovering) current.discovering->complete();
    });
    return entry;
  }

  EventLoop* loop;
  QDBusConnection bus;
  QBluetoothDeviceDiscoveryAgent* agent = nullptr;
  std::map<std::string, QBluetoothDeviceInfo> known;
  std::map<std::string, Link> links;
  std::map<int, std::function<void(const LowEnergyScanResult&)>> scanListeners;
  std::map<std::string, std::map<int, std::function<void(bool)>>> stateListeners;
  int nextListener = 1;
};

namespace {

using Impl = QtLowEnergyClient::Impl;

Task<void> startScanOn(std::shared_ptr<Impl> impl) {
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
    agent.stop();
    throw failure("Cannot scan for Bluetooth devices", why);
  }
}

Task<void> stopScanOn(std::shared_ptr<Impl> impl) {
  if (impl->agent != nullptr && impl->agent->isActive()) impl->agent->stop();
  co_return;
}

Task<void> connectOn(std::shared_ptr<Impl> impl, std::string id) {
  if (id.empty()) throw LowEnergyError("No device to connect to.");
  Impl::Link& link = impl->open(id);
  Completer<void> connected(*impl->loop);
  link.connecting = connected;
  link.controller->connectToDevice();
  // The controller may have failed at once (no adapter): its state says so.
  if (link.controller->error() != QLowEnergyController::NoError) {
    connected.fail(std::make_exception_ptr(
        failure("Bluetooth Low Energy error with " + id, link.controller->errorString())));
  }
  try {
    co_await within(*impl->loop, connected, seconds(LowEnergyClient::kConnectLimitSeconds),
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

Task<void> discoverServiceDetails(std::shared_ptr<Impl> impl, std::string id,
                                  QLowEnergyService* service) {
  SignalWait<void> done(*impl->loop);
  done.on(service, &QLowEnergyService::stateChanged,
          [](Completer<void>& result, QLowEnergyService::ServiceState state) {
            if (state == QLowEnergyService::RemoteServiceDiscovered) result.complete();
          });
  done.on(
      service, &QLowEnergyService::errorOccurred,
      [service](Completer<void>& result, QLowEnergyService::ServiceError) {
        result.fail(std::make_exception_ptr(LowEnergyError(
            "Cannot read the service " + uuidText(service->serviceUuid()) + " of the printer.")));
      });
  service->discoverDetails();
  co_await within(*impl->loop, done.result(), seconds(QtLowEnergyClient::kStepLimitSeconds),
                  "The services of " + id + " were not read in time.");
}

Task<std::vector<LowEnergyService>> servicesOn(std::shared_ptr<Impl> impl, std::string id) {
  Impl::Link& link = impl->link(id);
  Completer<void> discovered(*impl->loop);
  link.discovering = discovered;
  link.controller->discoverServices();
  co_await within(*impl->loop, discovered, seconds(QtLowEnergyClient::kStepLimitSeconds),
                  "The services of " + id + " were not found in time.");
  Impl::Link& current = impl->link(id);
  current.discovering.reset();
  std::vector<LowEnergyService> services;
  for (const QBluetoothUuid& uuid : current.controller->services()) {
    QLowEnergyService* service = current.controller->createServiceObject(uuid, current.controller);
    if (service == nullptr) continue;
    co_await discoverServiceDetails(impl, id, service);
    impl->link(id).services[uuidText(uuid)] = service;
    LowEnergyService found{uuidText(uuid), {}};
    for (const QLowEnergyCharacteristic& characteristic : service->characteristics()) {
      const auto properties = characteristic.properties();
      found.characteristics.push_back(LowEnergyCharacteristic{
          uuidText(characteristic.uuid()),
          CharacteristicProperties{
              .read = properties.testFlag(QLowEnergyCharacteristic::Read),
              .write = properties.testFlag(QLowEnergyCharacteristic::Write),
              .writeWithoutResponse =
                  properties.testFlag(QLowEnergyCharacteristic::WriteNoResponse),
              .notify = properties.testFlag(QLowEnergyCharacteristic::Notify),
              .indicate = properties.testFlag(QLowEnergyCharacteristic::Indicate)}});
    }
    services.push_back(std::move(found));
  }
  co_return services;
}

// The MTU BlueZ negotiated for the device `id`: the "MTU" of its GATT characteristics, from
// BlueZ's object tree ({object path: {interface: {property: value}}}).
std::optional<int> bluezMtu(const QDBusArgument& tree, const std::string& id) {
  std::map<QString, QVariantMap> devices;
  std::map<QString, QVariantMap> characteristics;
  tree.beginMap();
  while (!tree.atEnd()) {
    QDBusObjectPath path;
    tree.beginMapEntry();
    tree >> path;
    tree.beginMap();
    while (!tree.atEnd()) {
      QString interfaceName;
      QVariantMap properties;
      tree.beginMapEntry();
      tree >> interfaceName >> properties;
      tree.endMapEntry();
      if (interfaceName == QLatin1String("org.bluez.Device1")) devices[path.path()] = properties;
      if (interfaceName == QLatin1String("org.bluez.GattCharacteristic1")) {
        characteristics[path.path()] = properties;
      }
    }
    tree.endMap();
    tree.endMapEntry();
  }
  tree.endMap();
  const QString address = QString::fromStdString(id);
  for (const auto& [devicePath, device] : devices) {
    if (device.value(QStringLiteral("Address")).toString().compare(address, Qt::CaseInsensitive) !=
        0) {
      continue;
    }
    for (const auto& [path, characteristic] : characteristics) {
      if (!path.startsWith(devicePath + QLatin1Char('/'))) continue;
      bool ok = false;
      const int mtu = characteristic.value(QStringLiteral("MTU")).toInt(&ok);
      if (ok && mtu > 0) return mtu;
    }
  }
  return std::nullopt;
}

Task<int> mtuOn(std::shared_ptr<Impl> impl, std::string id, int mtu) {
  if (!impl->bus.isConnected()) {
    throw LowEnergyError("Cannot read the MTU from BlueZ: there is no system bus.");
  }
  QDBusMessage call = QDBusMessage::createMethodCall(
      QStringLiteral("org.bluez"), QStringLiteral("/"),
      QStringLiteral("org.freedesktop.DBus.ObjectManager"), QStringLiteral("GetManagedObjects"));
  auto* watcher =
      new QDBusPendingCallWatcher(impl->bus.asyncCall(call, QtLowEnergyClient::kBusLimitMs));
  Completer<QDBusMessage> answered(*impl->loop);
  QObject::connect(watcher, &QDBusPendingCallWatcher::finished, watcher,
                   [answered](QDBusPendingCallWatcher* finished) mutable {
                     answered.complete(finished->reply());
                     finished->deleteLater();
                   });
  const QDBusMessage reply = co_await answered;
  if (reply.type() == QDBusMessage::ErrorMessage) {
    throw failure("Cannot read the MTU from BlueZ", reply.errorMessage());
  }
  if (reply.arguments().isEmpty() || !reply.arguments().at(0).canConvert<QDBusArgument>()) {
    throw LowEnergyError("Cannot read the MTU from BlueZ: its answer is not an object tree.");
  }
  const std::optional<int> negotiated =
      bluezMtu(reply.arguments().at(0).value<QDBusArgument>(), id);
  if (!negotiated) throw LowEnergyError("BlueZ reports no MTU for " + id + ".");
  co_return std::min(mtu, *negotiated);
}

Task<void> writeOn(std::shared_ptr<Impl> impl, std::string id, std::string serviceUuid,
                   std::string characteristicUuid, std::span<const std::uint8_t> bytes,
                   bool withoutResponse) {
  Impl::Link& link = impl->link(id);
  const auto found = link.services.find(serviceUuid);
  if (found == link.services.end()) {
    throw LowEnergyError("The device " + id + " has no service " + serviceUuid + ".");
  }
  QLowEnergyService* service = found->second;
  const QLowEnergyCharacteristic characteristic =
      service->characteristic(QBluetoothUuid(QString::fromStdString(characteristicUuid)));
  if (!characteristic.isValid()) {
    throw LowEnergyError("The device " + id + " has no characteristic " + characteristicUuid + ".");
  }
  const QByteArray data(reinterpret_cast<const char*>(bytes.data()),
                        static_cast<qsizetype>(bytes.size()));
  if (withoutResponse) {
    service->writeCharacteristic(characteristic, data, QLowEnergyService::WriteWithoutResponse);
    if (service->error() == QLowEnergyService::CharacteristicWriteError) {
      throw LowEnergyError("The printer refused the data.");
    }
    co_return;
  }
  std::exception_ptr failed;
  {
    SignalWait<void> written(*impl->loop);
    link.writing = written.result();
    written.on(service, &QLowEnergyService::characteristicWritten,
               [](Completer<void>& result, const QLowEnergyCharacteristic&, const QByteArray&) {
                 result.complete();
               });
    written.on(
        service, &QLowEnergyService::errorOccurred,
        [](Completer<void>& result, QLowEnergyService::ServiceError) {
          result.fail(std::make_exception_ptr(LowEnergyError("The printer refused the data.")));
        });
    try {
      service->writeCharacteristic(characteristic, data, QLowEnergyService::WriteWithResponse);
      co_await within(*impl->loop, written.result(), seconds(QtLowEnergyClient::kStepLimitSeconds),
                      "The printer did not confirm the data in time.");
    } catch (...) {
      failed = std::current_exception();
    }
  }
  if (const auto current = impl->links.find(id); current != impl->links.end()) {
    current->second.writing.reset();
  }
  if (failed) std::rethrow_exception(failed);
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

}  // namespace pellora
