// A stand-in for the XDG desktop portal's Settings interface, for tests: it owns
// org.freedesktop.portal.Desktop on the bus named by DBUS_SESSION_BUS_ADDRESS, answers Read for
// "org.freedesktop.appearance" "color-scheme" with the value given as its argument, and, for each
// line "N" on its standard input, takes N as the new value and sends SettingChanged. It writes
// "ready" once it owns the name.
#include <unistd.h>

#include <QCoreApplication>
#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDBusVariant>
#include <QDBusVirtualObject>
#include <QSocketNotifier>
#include <cstdio>
#include <iostream>
#include <string>

namespace {

const QString kPath = QStringLiteral("/org/freedesktop/portal/desktop");
const QString kInterface = QStringLiteral("org.freedesktop.portal.Settings");
const QString kNamespace = QStringLiteral("org.freedesktop.appearance");
const QString kKey = QStringLiteral("color-scheme");

class Portal final : public QDBusVirtualObject {
 public:
  explicit Portal(uint scheme) : scheme_(scheme) {}

  void set(uint scheme, QDBusConnection& bus) {
    scheme_ = scheme;
    QDBusMessage signal =
        QDBusMessage::createSignal(kPath, kInterface, QStringLiteral("SettingChanged"));
    signal << kNamespace << kKey << QVariant::fromValue(QDBusVariant(scheme_));
    bus.send(signal);
  }

  bool handleMessage(const QDBusMessage& message, const QDBusConnection& connection) override {
    if (message.interface() == kInterface && message.member() == QStringLiteral("Read") &&
        message.arguments().size() == 2) {
      const QString ns = message.arguments().at(0).toString();
      const QString key = message.arguments().at(1).toString();
      if (ns == kNamespace && key == kKey) {
        // As the portal does: the value in a variant, in the method's variant.
        connection.send(message.createReply(
            QVariant::fromValue(QDBusVariant(QVariant::fromValue(QDBusVariant(scheme_))))));
      } else {
        connection.send(
            message.createErrorReply(QStringLiteral("org.freedesktop.portal.Error.NotFound"),
                                     QStringLiteral("Requested setting not found")));
      }
      return true;
    }
    return false;
  }

  QString introspect(const QString&) const override {
    return QStringLiteral(
        "<interface name=\"org.freedesktop.portal.Settings\">"
        "<method name=\"Read\"><arg type=\"s\" direction=\"in\"/><arg type=\"s\" direction=\"in\"/>"
        "<arg type=\"v\" direction=\"out\"/></method>"
        "<signal name=\"SettingChanged\"><arg type=\"s\"/><arg type=\"s\"/><arg "
        "type=\"v\"/></signal>"
        "</interface>");
  }

 private:
  uint scheme_;
};

}  // namespace

int main(int argc, char** argv) {
  QCoreApplication app(argc, argv);
  const uint initial = argc > 1 ? static_cast<uint>(std::stoul(argv[1])) : 0u;
  QDBusConnection bus = QDBusConnection::sessionBus();
  if (!bus.isConnected()) {
    std::cerr << "portal stand-in: no bus\n";
    return 1;
  }
  Portal portal(initial);
  if (!bus.registerVirtualObject(kPath, &portal) ||
      !bus.registerService(QStringLiteral("org.freedesktop.portal.Desktop"))) {
    std::cerr << "portal stand-in: cannot own the name\n";
    return 1;
  }
  QSocketNotifier input(STDIN_FILENO, QSocketNotifier::Read);
  std::string pending;
  QObject::connect(&input, &QSocketNotifier::activated, [&] {
    char buffer[64];
    const ssize_t got = ::read(STDIN_FILENO, buffer, sizeof buffer);
    if (got <= 0) {
      QCoreApplication::quit();
      return;
    }
    pending.append(buffer, static_cast<std::size_t>(got));
    for (std::size_t end; (end = pending.find('\n')) != std::string::npos;) {
      const std::string line = pending.substr(0, end);
      pending.erase(0, end + 1);
      if (!line.empty()) portal.set(static_cast<uint>(std::stoul(line)), bus);
    }
  });
  std::cout << "ready" << std::endl;
  return QCoreApplication::exec();
}
