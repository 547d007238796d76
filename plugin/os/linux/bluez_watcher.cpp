#include "plugin/os/linux/bluez_watcher.h"

#include <QDBusArgument>
#include <QDBusPendingCall>
#include <QDBusObjectPath>
#include <QVariantMap>

#include "async/spawn.h"
#include "plugin/os/linux/dbus_call.h"

namespace kelvaro::os::bluez {

namespace {

[[noreturn]] void unexpectedCall() {
  throw OsError(failure::kIllegalMethodCall, failure::kIllegalMethodCallText);
}

QVariantMap asMap(const QVariant& value) {
  if (value.canConvert<QDBusArgument>()) {
    QVariantMap map;
    value.value<QDBusArgument>() >> map;
    return map;
  }
  return value.toMap();
}

// The interfaces and their properties of InterfacesAdded.
QMap<QString, QVariantMap> interfacesOf(const QVariant& value) {
  QMap<QString, QVariantMap> interfaces;
  const auto argument = value.value<QDBusArgument>();
  argument.beginMap();
  while (!argument.atEnd()) {
    QString name;
    QVariantMap properties;
    argument.beginMapEntry();
    argument >> name >> properties;
    argument.endMapEntry();
    interfaces.insert(name, properties);
  }
  argument.endMap();
  return interfaces;
}

}  // namespace

BluezWatcher::BluezWatcher(QDBusConnection bus, std::shared_ptr<pellora::EventLoop> loop, DeviceSelector selector,
                           DeviceWatcherHandlers handlers, pellora::Duration passTime)
    : bus_(std::move(bus)),
      loop_(std::move(loop)),
      selector_(selector),
      passTime_(passTime),
      handlers_(std::move(handlers)) {}

BluezWatcher::~BluezWatcher() {
  loop_->cancel(passTimer_);
  signals_.reset();
  if (discovering_) bus_.asyncCall(bluezCall(adapter_.path, kAdapterInterface, "StopDiscovery"));
  events_.reset();
}

bool BluezWatcher::offers(const DeviceObject& device) const {
  if (device.adapter != adapter_.path) return false;
  if (selector_ == DeviceSelector::unpairedClassic) return isClassic(device) && !device.paired;
  return true;
}

bool BluezWatcher::running() const {
  const auto now = status_.load();
  return now == DeviceWatcherStatus::started || now == DeviceWatcherStatus::enumerationCompleted;
}

void BluezWatcher::start() {
  const auto now = status_.load();
  if (now != DeviceWatcherStatus::created && now != DeviceWatcherStatus::stopped &&
      now != DeviceWatcherStatus::aborted) {
    unexpectedCall();
  }
  const ObjectTree tree = readManagedObjects(callBusBlocking(
      bus_, bluezCall(QStringLiteral("/"), kObjectManagerInterface, "GetManagedObjects")));
  adapter_ = chooseAdapter(tree, true);
  status_ = DeviceWatcherStatus::started;
  const std::uint64_t pass = ++pass_;
  if (signals_ == nullptr) {
    signals_ = std::make_unique<BluezSignals>(
        bus_, [this](const QDBusMessage& m) { onAdded(m); },
        [this](const QDBusMessage& m) { onRemoved(m); },
        [this](const QDBusMessage& m) { onChanged(m); });
  }
  known_.clear();
  for (const DeviceObject& device : tree.devices) {
    if (!offers(device)) continue;
    known_.emplace(device.path, device);
    deliverAdded(device);
  }
  std::weak_ptr<BluezWatcher> weak = weak_from_this();
  passTimer_ = loop_->schedule(loop_->now() + passTime_, [weak, pass] {
    const auto watcher = weak.lock();
    if (watcher == nullptr || watcher->pass_ != pass) return;
    watcher->passTimer_ = 0;
    auto expected = DeviceWatcherStatus::started;
    if (!watcher->status_.compare_exchange_strong(expected,
                                                  DeviceWatcherStatus::enumerationCompleted)) {
      return;
    }
    watcher->deliver([](DeviceWatcherHandlers& handlers) {
      if (handlers.enumerationCompleted) handlers.enumerationCompleted();
    });
  });
  pellora::spawn(*loop_, startDiscovery(pass), [](std::exception_ptr) {});
}

pellora::Task<void> BluezWatcher::startDiscovery(std::uint64_t pass) {
  const auto self = shared_from_this();
  try {
    QDBusMessage filter = bluezCall(adapter_.path, kAdapterInterface, "SetDiscoveryFilter");
    QVariantMap options;
    options.insert(QStringLiteral("Transport"), QStringLiteral("auto"));
    filter << options;
    co_await callBus(*loop_, bus_, filter);
    co_await callBus(*loop_, bus_, bluezCall(adapter_.path, kAdapterInterface, "StartDiscovery"));
    if (pass_ == pass && running()) {
      discovering_ = true;
    } else {
      // Stopped while discovery was starting: end it again.
      bus_.asyncCall(bluezCall(adapter_.path, kAdapterInterface, "StopDiscovery"));
    }
  } catch (const OsError&) {
    // The known devices were listed; without discovery no more can be found: the watcher ends
    // as aborted, as a system watcher does when its radio fails.
    if (pass_ == pass && running()) finish(DeviceWatcherStatus::aborted);
  }
}

void BluezWatcher::stop() {
  if (!running()) unexpectedCall();
  status_ = DeviceWatcherStatus::stopping;
  loop_->cancel(std::exchange(passTimer_, 0));
  pellora::spawn(*loop_, stopDiscovery(pass_), [](std::exception_ptr) {});
}

pellora::Task<void> BluezWatcher::stopDiscovery(std::uint64_t pass) {
  const auto self = shared_from_this();
  if (std::exchange(discovering_, false)) {
    try {
      co_await callBus(*loop_, bus_, bluezCall(adapter_.path, kAdapterInterface, "StopDiscovery"));
    } catch (const OsError&) {
      // Discovery has ended anyway when the adapter or the service went away.
    }
  }
  if (pass_ == pass && status_.load() == DeviceWatcherStatus::stopping) {
    finish(DeviceWatcherStatus::stopped);
  }
}

void BluezWatcher::finish(DeviceWatcherStatus end) {
  loop_->cancel(std::exchange(passTimer_, 0));
  known_.clear();
  status_ = end;
  deliver([](DeviceWatcherHandlers& handlers) {
    if (handlers.stopped) handlers.stopped();
  });
}

void BluezWatcher::removeHandlers() {
  std::lock_guard lock(handlersMutex_);
  handlers_ = {};
}

void BluezWatcher::deliver(std::function<void(DeviceWatcherHandlers&)> event) {
  events_->post([this, event = std::move(event)] {
    std::lock_guard lock(handlersMutex_);
    event(handlers_);
  });
}

void BluezWatcher::deliverAdded(const DeviceObject& device) {
  deliver([information = informationOf(adapter_, device)](DeviceWatcherHandlers& handlers) {
    if (handlers.added) handlers.added(information);
  });
}

void BluezWatcher::deliverRemoved(const DeviceObject& device) {
  DeviceInformationUpdate update{informationOf(adapter_, device).id, {}};
  deliver([update = std::move(update)](DeviceWatcherHandlers& handlers) {
    if (handlers.removed) handlers.removed(update);
  });
}

void BluezWatcher::onAdded(const QDBusMessage& message) {
  if (!running() || message.arguments().size() < 2) return;
  const QString path = message.arguments().at(0).value<QDBusObjectPath>().path();
  const auto interfaces = interfacesOf(message.arguments().at(1));
  const auto found = interfaces.find(QLatin1String(kDeviceInterface));
  if (found == interfaces.end()) return;
  DeviceObject device;
  device.path = path;
  readDeviceProperties(device, *found);
  if (!offers(device)) return;
  known_.insert_or_assign(path, device);
  deliverAdded(device);
}

void BluezWatcher::onRemoved(const QDBusMessage& message) {
  if (!running() || message.arguments().size() < 2) return;
  const QString path = message.arguments().at(0).value<QDBusObjectPath>().path();
  if (!message.arguments().at(1).toStringList().contains(QLatin1String(kDeviceInterface))) return;
  const auto found = known_.find(path);
  if (found == known_.end()) return;
  deliverRemoved(found->second);
  known_.erase(found);
}

void BluezWatcher::onChanged(const QDBusMessage& message) {
  if (!running() || message.arguments().size() < 2) return;
  if (message.arguments().at(0).toString() != QLatin1String(kDeviceInterface)) return;
  const QString path = message.path();
  const QVariantMap changed = asMap(message.arguments().at(1));
  const auto found = known_.find(path);
  if (found == known_.end()) {
    if (!changed.contains(QStringLiteral("Paired")) && !changed.contains(QStringLiteral("Class"))) {
      return;
    }
    // A device the watcher did not offer may qualify now (unpaired again, or its class known).
    const ObjectTree tree = readManagedObjects(callBusBlocking(
        bus_, bluezCall(QStringLiteral("/"), kObjectManagerInterface, "GetManagedObjects")));
    for (const DeviceObject& device : tree.devices) {
      if (device.path == path && offers(device)) {
        known_.emplace(path, device);
        deliverAdded(device);
      }
    }
    return;
  }
  DeviceObject& device = found->second;
  readDeviceProperties(device, changed);
  if (!offers(device)) {
    deliverRemoved(device);
    known_.erase(found);
    return;
  }
  DeviceInformationUpdate update{informationOf(adapter_, device).id, {}};
  if (changed.contains(QStringLiteral("Paired"))) update.properties.isPaired = device.paired;
  if (changed.contains(QStringLiteral("RSSI")) && device.rssi) {
    update.properties.signalStrength = *device.rssi;
  }
  if (!update.properties.isPaired && !update.properties.signalStrength) return;
  deliver([update = std::move(update)](DeviceWatcherHandlers& handlers) {
    if (handlers.updated) handlers.updated(update);
  });
}

}  // namespace kelvaro::os::bluez
