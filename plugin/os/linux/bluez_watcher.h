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
#include "plugin/os/linux/event_thread.h"

namespace kelvaro::os::bluez {

// A device watcher over BlueZ. start() lists the devices BlueZ knows on the adapter in use as
// added and starts discovery (classic and Low Energy); devices found, changed and lost then come
// from InterfacesAdded, PropertiesChanged and InterfacesRemoved as added, updated and removed.
// A pass lasts `passTime` (one inquiry window) before enumerationCompleted, so that a caller that
// restarts the watcher on every pass does not restart discovery in a tight loop. stop() ends
// discovery and reports stopped. Events are delivered on a thread of the watcher's own.
//
// start() reads BlueZ's objects with a blocking call and throws OsError when there is no
// Bluetooth service, no adapter, or the adapter is switched off. UI thread, as the contract says.
class BluezWatcher final : public DeviceWatcher,
                           public std::enable_shared_from_this<BluezWatcher> {
 public:
  BluezWatcher(QDBusConnection bus, std::shared_ptr<pellora::EventLoop> loop, DeviceSelector selector,
               DeviceWatcherHandlers handlers, pellora::Duration passTime);
  ~BluezWatcher() override;

  DeviceWatcherStatus status() const override { return status_.load(); }
  void start() override;
  void stop() override;
  void removeHandlers() override;

 private:
  bool offers(const DeviceObject& device) const;
  bool running() const;
  void onAdded(const QDBusMessage& message);
  void onRemoved(const QDBusMessage& message);
  void onChanged(const QDBusMessage& message);
  void deliverAdded(const DeviceObject& device);
  void deliverRemoved(const DeviceObject& device);
  void deliver(std::function<void(DeviceWatcherHandlers&)> event);
  void callAdapter(QDBusMessage call, std::function<void(BluezWatcher&, bool)> then);
  void startDiscovery(std::uint64_t pass);
  void stopDiscovery(std::uint64_t pass);
  void finish(DeviceWatcherStatus end);

  QDBusConnection bus_;
  std::shared_ptr<pellora::EventLoop> loop_;
  DeviceSelector selector_;
  pellora::Duration passTime_;
  std::atomic<DeviceWatcherStatus> status_{DeviceWatcherStatus::created};
  AdapterObject adapter_;
  std::map<QString, DeviceObject> known_;
  std::unique_ptr<BluezSignals> signals_;
  std::uint64_t pass_ = 0;
  pellora::TimerId passTimer_ = 0;
  bool discovering_ = false;

  std::mutex handlersMutex_;
  DeviceWatcherHandlers handlers_;
  // Last, so that its thread ends (after the events already queued) before the rest goes.
  std::unique_ptr<EventThread> events_ = std::make_unique<EventThread>();
};

}  // namespace kelvaro::os::bluez
