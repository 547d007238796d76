#pragma once

#include <QDBusConnection>
#include <atomic>
#include <map>
#include <memory>
#include <mutex>

#include "async/event_loop.h"
#include "plugin/os/bluetooth.h"
#include "plugin/os/linux/bluez_objects.h"
#include "plugin/os/linux/bluez_signals.h"
#include "plugin/os/linux/discovery_session.h"
#include "plugin/os/linux/event_thread.h"

namespace kelvaro::os::bluez {

// A device watcher over BlueZ. Start() lists the devices BlueZ knows on the adapter in use as
// added and starts discovery (classic and Low Energy); devices found, changed and lost then come
// from InterfacesAdded, PropertiesChanged and InterfacesRemoved as added, updated and removed.
// A pass lasts `passTime` (one inquiry window) before enumerationCompleted, so that a caller that
// restarts the watcher on every pass does not restart discovery in a tight loop. Stop() lets go
// of the hold and reports stopped; discovery ends when no watcher or search holds it any more.
// Events are delivered on a thread of the watcher's own.
//
// Start() reads BlueZ's objects with a blocking call and throws OsError when there is no
// Bluetooth service, no adapter, or the adapter is switched off. UI thread, as the contract says.
class BluezWatcher final : public DeviceWatcher, public std::enable_shared_from_this<BluezWatcher> {
 public:
  BluezWatcher(QDBusConnection bus, std::shared_ptr<pellora::EventLoop> loop,
               std::shared_ptr<DiscoverySession> discovery, DeviceSelector selector,
               DeviceWatcherHandlers handlers, pellora::Duration pass_time);
  ~BluezWatcher() override;

  DeviceWatcherStatus Status() const override { return status_.load(); }
  void Start() override;
  void Stop() override;
  void RemoveHandlers() override;

 private:
  bool Offers(const DeviceObject& device) const;
  bool Running() const;
  void OnAdded(const QDBusMessage& message);
  void OnRemoved(const QDBusMessage& message);
  void OnChanged(const QDBusMessage& message);
  void DeliverAdded(const DeviceObject& device);
  void DeliverRemoved(const DeviceObject& device);
  void Deliver(std::function<void(DeviceWatcherHandlers&)> event);
  void LetGoOfDiscovery();
  void Finish(DeviceWatcherStatus end);

  QDBusConnection bus_;
  std::shared_ptr<pellora::EventLoop> loop_;
  std::shared_ptr<DiscoverySession> discovery_;
  DeviceSelector selector_;
  pellora::Duration pass_time_;
  std::atomic<DeviceWatcherStatus> status_{DeviceWatcherStatus::created};
  AdapterObject adapter_;
  std::map<QString, DeviceObject> known_;
  std::unique_ptr<BluezSignals> signals_;
  std::uint64_t pass_ = 0;
  pellora::TimerId pass_timer_ = 0;
  bool holding_ = false;

  std::mutex handlers_mutex_;
  DeviceWatcherHandlers handlers_;
  // Last, so that its thread ends (after the events already queued) before the rest goes.
  std::unique_ptr<EventThread> events_ = std::make_unique<EventThread>();
};

}  // namespace kelvaro::os::bluez
