#pragma once

#include <QDBusConnection>
#include <QDBusVirtualObject>
#include <QString>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <vector>

#include "async/completer.h"
#include "async/event_loop.h"
#include "async/task.h"

namespace kelvaro::os::bluez {

// Our client side of a serial-port service in BlueZ: a Profile1 object registered once with
// ProfileManager1 (role "client"), through which BlueZ hands over the RFCOMM stream of each
// Device1.ConnectProfile as a file descriptor (NewConnection) and asks us to let a stream go
// (RequestDisconnection). Several devices may connect at once; the streams of one device are
// handed to its connects in the order they were started.
//
// bluetoothd keeps its own copy of every stream it hands over, and the link stays up until the
// profile is asked to disconnect (Device1.DisconnectProfile), the device hangs up or we leave the
// bus; closing our descriptor is not enough, and a ConnectProfile while the link is up answers
// success without handing over a stream. So the last stream of a device that is let go asks
// BlueZ to disconnect the profile, and a connect to that device waits until BlueZ has answered.
//
// Only calls from the process that owns the name org.bluez are obeyed: anyone on the bus could
// otherwise slip us a descriptor of their own. UI thread (the thread that made it).
class SerialProfile final : public QDBusVirtualObject {
 public:
  SerialProfile(QDBusConnection bus, std::shared_ptr<pellora::EventLoop> loop, QString uuid,
                QString path);
  ~SerialProfile() override;

  // Registers the profile with BlueZ, once; a failed registration is tried again next time.
  pellora::Task<void> EnsureRegistered();

  // Connects the device's service and answers the stream's descriptor, which the caller owns.
  pellora::Task<int> connect(QString device_path);

  // A connected stream that BlueZ may ask us to release: `release` shuts it down.
  void Track(const QString& device_path, std::weak_ptr<std::function<void()>> release);
  // The stream tracked with `release` is closed: once no stream of the device is left, BlueZ is
  // asked to disconnect the profile from it.
  void LetGo(const QString& device_path, const std::shared_ptr<std::function<void()>>& release);
  // A stream handed over for a connect that was given up before it was used: BlueZ's link is
  // ended unless another stream of ours uses it.
  void Abandon(const QString& device_path);

  bool handleMessage(const QDBusMessage& message, const QDBusConnection& connection) override;
  QString introspect(const QString& path) const override;

 private:
  struct Handover {
    int fd = -1;
  };
  bool FromBluez(const QDBusMessage& message);
  bool HasStreams(const QString& device_path);
  pellora::Task<int> ConnectOnce(const QString& device_path);
  void Disconnect(const QString& device_path);
  pellora::Task<void> DisconnectAndWait(const QString& device_path);
  pellora::Task<void> WaitForDisconnect(const QString& device_path);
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
  // Devices whose DisconnectProfile BlueZ has not answered yet, with the connects waiting for it.
  std::map<QString, std::vector<pellora::Completer<void>>> disconnecting_;
};

}  // namespace kelvaro::os::bluez
