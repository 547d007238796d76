#include "plugin/os/linux/bluez_watcher.h"

#include <QDBusArgument>
#include <QDBusPendingCall>
#include <QDBusObjectPath>
#include <QVariantMap>

#include <QDBusPendingCallWatcher>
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
  startDiscovery(pass);
}

// Calls `method` on the adapter without blocking, then `then` with whether it succeeded, unless
// the watcher is gone by then.
void BluezWatcher::callAdapter(QDBusMessage call, std::function<void(BluezWatcher&, bool)> then) {
  auto* pending = new QDBusPendingCallWatcher(bus_.asyncCall(call));
  std::weak_ptr<BluezWatcher> weak = weak_from_this();
  QObject::connect(pending, &QDBusPendingCallWatcher::finished, pending,
                   [weak, pending, then = std::move(then)] {
                     pending->deleteLater();
                     const bool ok = !pending->isError();
                     if (const auto watcher = weak.lock()) then(*watcher, ok);
                   });
}

void BluezWatcher::startDiscovery(std::uint64_t pass) {
  QDBusMessage filter = bluezCall(adapter_.path, kAdapterInterface, "SetDiscoveryFilter");
  QVariantMap options;
  options.insert(QStringLiteral("Transport"), QStringLiteral("auto"));
  filter << options;
  // A filter BlueZ does not take still leaves plain discovery, which finds both kinds.
  callAdapter(filter, [pass](BluezWatcher& watcher, bool) {
    if (watcher.pass_ != pass || !watcher.running()) return;
    watcher.callAdapter(
        bluezCall(watcher.adapter_.path, kAdapterInterface, "StartDiscovery"),
        [pass](BluezWatcher& started, bool ok) {
          const bool current = started.pass_ == pass && started.running();
          if (ok && current) {
            started.discovering_ = true;
          } else if (ok) {
            // Stopped while discovery was starting: end it again.
            started.bus_.asyncCall(
                bluezCall(started.adapter_.path, kAdapterInterface, "StopDiscovery"));
          } else if (current) {
            // The known devices were listed; without discovery no more can be found: the
            // watcher ends as aborted, as a system watcher does when its radio fails.
            started.finish(DeviceWatcherStatus::aborted);
          }
        });
  });
}

void BluezWatcher::stop() {
  if (!running()) unexpectedCall();
  status_ = DeviceWatcherStatus::stopping;
  loop_->cancel(std::exchange(passTimer_, 0));
  stopDiscovery(pass_);
}

void BluezWatcher::stopDiscovery(std::uint64_t pass) {
  auto stopped = [pass](BluezWatcher& watcher, bool) {
    // Discovery has ended anyway when the call failed: the adapter or the service went away.
    if (watcher.pass_ == pass && watcher.status_.load() == DeviceWatcherStatus::stopping) {
      watcher.finish(DeviceWatcherStatus::stopped);
    }
  };
  if (std::exchange(discovering_, false)) {
    callAdapter(bluezCall(adapter_.path, kAdapterInterface, "StopDiscovery"), stopped);
  } else {
    // Nothing to end: stopped on the next turn, as the contract has the event come later.
    std::weak_ptr<BluezWatcher> weak = weak_from_this();
    loop_->post([weak, stopped] {
      if (const auto watcher = weak.lock()) stopped(*watcher, true);
    });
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
