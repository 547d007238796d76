#pragma once

#include <QDBusConnection>
#include <QDBusVirtualObject>
#include <QString>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <vector>

#include "async/event_loop.h"
#include "async/task.h"

namespace kelvaro::os::bluez {

// Our client side of a serial-port service in BlueZ: a Profile1 object registered once with
// ProfileManager1 (role "client"), through which BlueZ hands over the RFCOMM stream of each
// Device1.ConnectProfile as a file descriptor (NewConnection) and asks us to let a stream go
// (RequestDisconnection). Several devices may connect at once; the streams of one device are
// handed to its connects in the order they were started.
//
// Only calls from the process that owns the name org.bluez are obeyed: anyone on the bus could
// otherwise slip us a descriptor of their own. UI thread (the thread that made it).
class SerialProfile final : public QDBusVirtualObject {
 public:
  SerialProfile(QDBusConnection bus, std::shared_ptr<pellora::EventLoop> loop, QString uuid, QString path);
  ~SerialProfile() override;

  // Registers the profile with BlueZ, once; a failed registration is tried again next time.
  pellora::Task<void> EnsureRegistered();

  // Connects the device's service and answers the stream's descriptor, which the caller owns.
  pellora::Task<int> connect(QString device_path);

  // A connected stream that BlueZ may ask us to release: `release` shuts it down.
  void Track(const QString& device_path, std::weak_ptr<std::function<void()>> release);

  bool handleMessage(const QDBusMessage& message, const QDBusConnection& connection) override;
  QString introspect(const QString& path) const override;

 private:
  struct Handover {
    int fd = -1;
  };
  bool FromBluez(const QDBusMessage& message);
  void NewConnection(const QDBusMessage& message);
  void RequestDisconnection(const QDBusMessage& message);

  QDBusConnection bus_;
  std::shared_ptr<pellora::EventLoop> loop_;
  QString uuid_;
  QString path_;
  bool exported_ = false;
  bool registered_ = false;
  std::map<QString, std::deque<std::shared_ptr<Handover>>> handovers_;
  std::map<QString, std::vector<std::weak_ptr<std::function<void()>>>> streams_;
};

}  // namespace kelvaro::os::bluez
