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
  // A printer in reach, known to BlueZ: its serial port leads to a virtual printer with
  // `behaviour`. An empty `name`: a printer that never told its name. `pairing` is what its
  // pairing asks: "none", "pin:1234", "passkey:123456", "confirm:123456", "authorize",
  // "displaypin:0000" (the agent shows a PIN the device's user types), "displaypasskey:123456"
  // (shown, then each key typed on the device), "givesup:123456" (a confirmation the device
  // gives up on before the user answers).
  void addPrinter(const std::string& address, const std::string& name, bool paired,
                  const std::string& pairing = "none",
                  pellora::sim::ClassicBehaviour behaviour = {});
  // Any other device: the template's own, without a serial port.
  void addDevice(const std::string& address, const std::string& name);
  void updateDevice(const std::string& address, const QVariantMap& properties);
  QVariantMap deviceProperties(const std::string& address);
  void removeDevice(const std::string& address);
  void setReachable(const std::string& address, bool reachable);
  // BlueZ holds no object for the device any more (as after a restart), though it is in reach.
  void forgetDevice(const std::string& address);
  // The device's name is resolved now.
  void setName(const std::string& address, const std::string& name);
  // BlueZ refuses the device's next DisconnectProfile as busy, so its link stays up.
  void refuseDisconnect(const std::string& address);
  // BlueZ refuses to set the device's Trusted property.
  void refuseTrust(const std::string& address);
  // The serial links BlueZ holds to the device (its own copies of the streams).
  int openLinks(const std::string& address);
  bool discovering();
  // How many StartDiscovery BlueZ refused because the caller's session existed still.
  int discoveryRefusals();
  // A call to the program under test from someone other than BlueZ: the bus's reply.
  QDBusMessage callClient(const QString& path, const QString& interface, const QString& method,
                          const QList<QVariant>& arguments);
  // Where the program's agent is registered; empty when none is.
  QString agentPath();
  // Another program disconnects the device's serial profile: BlueZ asks the program to let go
  // (Profile1.RequestDisconnection), then drops its own copy of the link.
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
  QString client_;
  int listener_ = -1;
  std::unique_ptr<QSocketNotifier> accepting_;
  std::map<std::string, pellora::sim::ClassicBehaviour> behaviours_;
  std::vector<std::unique_ptr<Link>> links_;
  int connections_made_ = 0;
};

}  // namespace kelvaro::os::bluez::testing
