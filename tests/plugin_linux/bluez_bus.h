#pragma once

#include <QDBusConnection>
#include <QProcess>
#include <QSocketNotifier>
#include <QString>
#include <QTemporaryDir>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "async/event_loop.h"
#include "sim/virtual_classic_printer.h"

namespace kelvaro::os::bluez::testing {

// A private D-Bus bus of the test's own (dbus-daemon), with BlueZ stood in for by
// python-dbusmock's bluez5 template and our additions (bluez_standin.py), and a printer server:
// every serial connection the stand-in makes reaches a virtual classic printer of the address it
// connects. The real system bus is never used. Everything is torn down with the object: the
// stand-in and the daemon are killed and waited for.
class BluezBus {
 public:
  // The loop the virtual printers answer on (the test's Qt loop).
  explicit BluezBus(pellora::EventLoop& loop);
  ~BluezBus();
  BluezBus(const BluezBus&) = delete;
  BluezBus& operator=(const BluezBus&) = delete;

  // Whether the bus and the stand-in came up; why not, otherwise.
  bool ready() const { return error_.empty(); }
  const std::string& error() const { return error_; }

  // A new connection of the program under test; the stand-in calls its agent and profiles.
  QDBusConnection connect();

  // The adapter "hci0", address 00:01:02:03:04:05, switched on.
  void addAdapter();
  void setPowered(bool on);
  // A printer: its serial port leads to a virtual printer with `behaviour`. `pairing` is what
  // its pairing asks: "none", "pin:1234", "passkey:123456", "confirm:123456", "authorize".
  void addPrinter(const std::string& address, const std::string& name, bool paired,
                  const std::string& pairing = "none",
                  pellora::sim::ClassicBehaviour behaviour = {});
  // Any other device: the template's own, without a serial port.
  void addDevice(const std::string& address, const std::string& name);
  void updateDevice(const std::string& address, const QVariantMap& properties);
  QVariantMap deviceProperties(const std::string& address);
  void removeDevice(const std::string& address);
  void setReachable(const std::string& address, bool reachable);
  // BlueZ asks the program to let go of the device's serial connections.
  void requestDisconnection(const std::string& address);
  // Ends the stand-in: as if bluetoothd were not running.
  void stopBluez();

  // The virtual printer of the latest connection to `address` (none before one).
  pellora::sim::VirtualClassicPrinter* printer(const std::string& address);
  int connections(const std::string& address) const;

  static constexpr const char* kAdapterAddress = "00:01:02:03:04:05";

 private:
  struct Link;
  QDBusMessage call(const QString& path, const QString& interface, const QString& method,
                    const QList<QVariant>& arguments);
  void accept();
  static QString devicePath(const std::string& address);

  pellora::EventLoop& loop_;
  std::string error_;
  QTemporaryDir folder_;
  QProcess daemon_;
  QProcess bluez_;
  QString address_;
  QDBusConnection control_{QString()};
  int listener_ = -1;
  std::unique_ptr<QSocketNotifier> accepting_;
  std::map<std::string, pellora::sim::ClassicBehaviour> behaviours_;
  std::vector<std::unique_ptr<Link>> links_;
  int connections_made_ = 0;
};

}  // namespace kelvaro::os::bluez::testing
