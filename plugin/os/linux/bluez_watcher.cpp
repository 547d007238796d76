/*
 * Keeps a map of the devices that match the selector and reports changes to it as watcher events.
 * Start fills the map from a snapshot of BlueZ's objects, then the signal handlers keep it current
 * while the status counts as running. Events are queued to a separate thread, which calls the
 * handlers under a mutex, while the map and the pass state stay with the calling side. The pass
 * number lets a late timer or discovery answer recognise that its pass is over.
 */
#include "plugin/os/linux/bluez_watcher.h"

#include <QDBusArgument>
#include <QDBusObjectPath>
#include <QDBusPendingCall>
#include <QDBusPendingCallWatcher>
#include <QVariantMap>

#include "plugin/os/linux/dbus_call.h"

namespace kelvaro::os::bluez {

namespace {

[[noreturn]] void UnexpectedCall() {
  throw OsError(failure::kIllegalMethodCall, failure::kIllegalMethodCallText);
}

// A nested map arrives as a QDBusArgument that still has to be read out; a variant already holding
// a map is converted directly.
QVariantMap AsMap(const QVariant& value) {
  if (value.canConvert<QDBusArgument>()) {
    QVariantMap map;
    value.value<QDBusArgument>() >> map;
    return map;
  }
  return value.toMap();
}

// The interfaces and their properties of InterfacesAdded.
QMap<QString, QVariantMap> InterfacesOf(const QVariant& value) {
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

BluezWatcher::BluezWatcher(QDBusConnection bus, std::shared_ptr<pellora::EventLoop> loop,
                           std::shared_ptr<DiscoverySession> discovery, DeviceSelector selector,
                           DeviceWatcherHandlers handlers, pellora::Duration pass_time)
    : bus_(std::move(bus)),
      loop_(std::move(loop)),
      discovery_(std::move(discovery)),
      selector_(selector),
      pass_time_(pass_time),
      handlers_(std::move(handlers)) {}

// The timer and the signals go first, so neither can bring new work. The event thread ends while
// the handlers and their mutex still exist, since queued events reach both through a plain `this`.
BluezWatcher::~BluezWatcher() {
  loop_->cancel(pass_timer_);
  signals_.reset();
  LetGoOfDiscovery();
  events_.reset();
}

// Both the pairing state and the device class can change later, so the answer for one device is
// not fixed and OnChanged asks again.
bool BluezWatcher::Offers(const DeviceObject& device) const {
  if (device.adapter != adapter_.path) return false;
  if (selector_ == DeviceSelector::unpairedClassic) return IsClassic(device) && !device.paired;
  return true;
}

bool BluezWatcher::Running() const {
  const auto now = status_.load();
  return now == DeviceWatcherStatus::started || now == DeviceWatcherStatus::enumerationCompleted;
}

void BluezWatcher::Start() {
  const auto now = status_.load();
  if (now != DeviceWatcherStatus::created && now != DeviceWatcherStatus::stopped &&
      now != DeviceWatcherStatus::aborted) {
    UnexpectedCall();
  }
  // The calls that can throw come before any member changes, so a failed Start leaves the status
  // as it was and may be tried again.
  const ObjectTree tree = ReadManagedObjects(CallBusBlocking(
      bus_, BluezCall(QStringLiteral("/"), kObjectManagerInterface, "GetManagedObjects")));
  adapter_ = ChooseAdapter(tree, true);
  status_ = DeviceWatcherStatus::started;
  // Callbacks keep the number of their own pass. If pass 1 is stopped and pass 2 started, a
  // discovery answer meant for pass 1 compares 1 with 2 and does nothing.
  const std::uint64_t pass = ++pass_;
  // The subscription survives Stop and is reused by the next Start; in between, the handlers drop
  // messages because Running() is false.
  if (signals_ == nullptr) {
    signals_ = std::make_unique<BluezSignals>(
        bus_, [this](const QDBusMessage& m) { OnAdded(m); },
        [this](const QDBusMessage& m) { OnRemoved(m); },
        [this](const QDBusMessage& m) { OnChanged(m); });
  }
  // Each Start begins from an empty map, so devices reported in an earlier pass are reported as
  // added again.
  known_.clear();
  for (const DeviceObject& device : tree.devices) {
    if (!Offers(device)) continue;
    known_.emplace(device.path, device);
    DeliverAdded(device);
  }
  std::weak_ptr<BluezWatcher> weak = weak_from_this();
  pass_timer_ = loop_->schedule(loop_->now() + pass_time_, [weak, pass] {
    const auto watcher = weak.lock();
    if (watcher == nullptr || watcher->pass_ != pass) return;
    watcher->pass_timer_ = 0;
    auto expected = DeviceWatcherStatus::started;
    // Moves on only from started, so a watcher that has begun to stop or has ended keeps its
    // status and reports no completed enumeration.
    if (!watcher->status_.compare_exchange_strong(expected,
                                                  DeviceWatcherStatus::enumerationCompleted)) {
      return;
    }
    watcher->Deliver([](DeviceWatcherHandlers& handlers) {
      if (handlers.enumeration_completed) handlers.enumeration_completed();
    });
  });
  // Acquire counts the hold at once, before discovery answers, so the flag is set now and a Stop
  // in the meantime still gives the hold back.
  holding_ = true;
  discovery_->Acquire(adapter_.path, [weak, pass](bool ok) {
    const auto watcher = weak.lock();
    if (ok || watcher == nullptr || watcher->pass_ != pass || !watcher->Running()) return;
    // The known devices were listed; without discovery no more can be found: the watcher ends
    // as aborted, as a system watcher does when its radio fails.
    watcher->LetGoOfDiscovery();
    watcher->Finish(DeviceWatcherStatus::aborted);
  });
}

void BluezWatcher::LetGoOfDiscovery() {
  // Stop, a failed discovery and the destructor can all come here for one hold. Clearing the flag
  // in the same step releases it once; a second Release would take away the hold of another user
  // of the session.
  if (std::exchange(holding_, false)) discovery_->Release();
}

void BluezWatcher::Stop() {
  if (!Running()) UnexpectedCall();
  // From here Running() is false, so signals that arrive before the posted turn produce no events.
  status_ = DeviceWatcherStatus::stopping;
  loop_->cancel(std::exchange(pass_timer_, 0));
  LetGoOfDiscovery();
  // Stopped on the next turn, as the contract has the event come later; discovery itself ends
  // in the session's time, when nobody else holds it.
  std::weak_ptr<BluezWatcher> weak = weak_from_this();
  loop_->post([weak, pass = pass_] {
    const auto watcher = weak.lock();
    if (watcher != nullptr && watcher->pass_ == pass &&
        watcher->status_.load() == DeviceWatcherStatus::stopping) {
      watcher->Finish(DeviceWatcherStatus::stopped);
    }
  });
}

// Ends a pass for both stopped and aborted, and both call the `stopped` handler; only Status()
// tells them apart. The status is therefore set before the event is queued.
void BluezWatcher::Finish(DeviceWatcherStatus end) {
  loop_->cancel(std::exchange(pass_timer_, 0));
  known_.clear();
  status_ = end;
  Deliver([](DeviceWatcherHandlers& handlers) {
    if (handlers.stopped) handlers.stopped();
  });
}

// Taking the mutex waits for a handler that is running, so none runs once this returns; events
// still queued then find empty handlers. A handler must not call this itself, because Deliver
// holds the same non-recursive mutex around it.
void BluezWatcher::RemoveHandlers() {
  std::lock_guard lock(handlers_mutex_);
  handlers_ = {};
}

void BluezWatcher::Deliver(std::function<void(DeviceWatcherHandlers&)> event) {
  events_->Post([this, event = std::move(event)] {
    std::lock_guard lock(handlers_mutex_);
    event(handlers_);
  });
}

void BluezWatcher::DeliverAdded(const DeviceObject& device) {
  // The record is built here and moved with the event, so the event thread does not touch
  // `adapter_` or `known_`.
  Deliver([information = InformationOf(adapter_, device)](DeviceWatcherHandlers& handlers) {
    if (handlers.added) handlers.added(information);
  });
}

void BluezWatcher::DeliverRemoved(const DeviceObject& device) {
  DeviceInformationUpdate update{InformationOf(adapter_, device).id, {}, std::nullopt};
  Deliver([update = std::move(update)](DeviceWatcherHandlers& handlers) {
    if (handlers.removed) handlers.removed(update);
  });
}

void BluezWatcher::OnAdded(const QDBusMessage& message) {
  if (!Running() || message.arguments().size() < 2) return;
  const QString path = message.arguments().at(0).value<QDBusObjectPath>().path();
  const auto interfaces = InterfacesOf(message.arguments().at(1));
  const auto found = interfaces.find(QLatin1String(kDeviceInterface));
  // BlueZ announces other interfaces through this signal too; only an object gaining Device1
  // counts as a device.
  if (found == interfaces.end()) return;
  DeviceObject device;
  device.path = path;
  ReadDeviceProperties(device, *found);
  if (!Offers(device)) return;
  // A path announced again replaces the held device and is reported as added once more.
  known_.insert_or_assign(path, device);
  DeliverAdded(device);
}

void BluezWatcher::OnRemoved(const QDBusMessage& message) {
  if (!Running() || message.arguments().size() < 2) return;
  const QString path = message.arguments().at(0).value<QDBusObjectPath>().path();
  if (!message.arguments().at(1).toStringList().contains(QLatin1String(kDeviceInterface))) return;
  const auto found = known_.find(path);
  // A device that was not offered is not in the map, so its removal passes without an event.
  if (found == known_.end()) return;
  DeliverRemoved(found->second);
  known_.erase(found);
}

void BluezWatcher::OnChanged(const QDBusMessage& message) {
  if (!Running() || message.arguments().size() < 2) return;
  if (message.arguments().at(0).toString() != QLatin1String(kDeviceInterface)) return;
  const QString path = message.path();
  const QVariantMap changed = AsMap(message.arguments().at(1));
  const auto found = known_.find(path);
  if (found == known_.end()) {
    // The signal carries only what changed, too little to judge the device, so the whole tree is
    // read again. Limiting this to the two properties that can alter Offers() spares a blocking
    // call for each RSSI change of an unoffered device.
    if (!changed.contains(QStringLiteral("Paired")) && !changed.contains(QStringLiteral("Class"))) {
      return;
    }
    // A device the watcher did not offer may qualify now (unpaired again, or its class known).
    const ObjectTree tree = ReadManagedObjects(CallBusBlocking(
        bus_, BluezCall(QStringLiteral("/"), kObjectManagerInterface, "GetManagedObjects")));
    for (const DeviceObject& device : tree.devices) {
      if (device.path == path && Offers(device)) {
        known_.emplace(path, device);
        DeliverAdded(device);
      }
    }
    return;
  }
  DeviceObject& device = found->second;
  // `device` refers to the entry in the map, so the old name must be taken before the new
  // properties overwrite it.
  const QString name_before = DisplayName(device);
  ReadDeviceProperties(device, changed);
  // With unpairedClassic, a device whose Paired turns true no longer qualifies and is reported as
  // removed instead of updated.
  if (!Offers(device)) {
    DeliverRemoved(device);
    known_.erase(found);
    return;
  }
  DeviceInformationUpdate update{InformationOf(adapter_, device).id, {}, std::nullopt};
  if (changed.contains(QStringLiteral("Paired"))) update.properties.is_paired = device.paired;
  if (changed.contains(QStringLiteral("RSSI")) && device.rssi) {
    update.properties.signal_strength = *device.rssi;
  }
  // A name often arrives after the first sighting (BlueZ resolves it later), and a device
  // without one shows its address as Alias until then.
  if (const QString name = DisplayName(device); name != name_before) {
    update.name = name.toStdString();
  }
  // A change to something else, such as Trusted alone, is kept in the map but causes no event.
  if (!update.properties.is_paired && !update.properties.signal_strength && !update.name) return;
  Deliver([update = std::move(update)](DeviceWatcherHandlers& handlers) {
    if (handlers.updated) handlers.updated(update);
  });
}

}  // namespace kelvaro::os::bluez
