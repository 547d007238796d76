/*
 * Works out whether the desktop is dark from two inputs, the portal's colour scheme and the
 * platform's palette. The watcher's constructor subscribes to the portal and reads the current
 * scheme without calling the handler. Later signals and palette changes store their input and call
 * the handler only if the combined result differs.
 */
#include "app/ui/appearance.h"

#include <QDBusMessage>
#include <QDBusMetaType>
#include <QFileInfo>
#include <QVariant>

namespace pellora::ui {
namespace {

const QString kService = QStringLiteral("org.freedesktop.portal.Desktop");
const QString kPath = QStringLiteral("/org/freedesktop/portal/desktop");
const QString kInterface = QStringLiteral("org.freedesktop.portal.Settings");
const QString kNamespace = QStringLiteral("org.freedesktop.appearance");
const QString kKey = QStringLiteral("color-scheme");

// The portal's Read wraps the value in one variant more than its signal does; unwrap all.
std::optional<unsigned> schemeFrom(QVariant value) {
  // A Read reply of variant(variant(1)) takes two passes and a signal's variant(1) one; both leave
  // 1.
  while (value.canConvert<QDBusVariant>() && value.userType() == qMetaTypeId<QDBusVariant>()) {
    value = qvariant_cast<QDBusVariant>(value).variant();
  }
  bool ok = false;
  const uint scheme = value.toUInt(&ok);
  if (!ok) return std::nullopt;
  return scheme;
}

}  // namespace

QDBusConnection desktopSessionBus() {
  const QByteArray address = qgetenv("DBUS_SESSION_BUS_ADDRESS");
  const QByteArray runtime = qgetenv("XDG_RUNTIME_DIR");
  if (!address.isEmpty() ||
      (!runtime.isEmpty() && QFileInfo::exists(QString::fromLocal8Bit(runtime) + "/bus"))) {
    return QDBusConnection::sessionBus();
  }
  // No connection was opened under this name, so isConnected() is false and the watcher stays on
  // the platform's palette.
  return QDBusConnection(QStringLiteral("pellora-no-session-bus"));
}

bool darkForScheme(std::optional<unsigned> scheme, bool platformDark) {
  // An empty scheme equals neither number, so it falls through to the palette just as 0 does.
  if (scheme == 1u) return true;
  if (scheme == 2u) return false;
  return platformDark;
}

AppearanceWatcher::AppearanceWatcher(QDBusConnection bus, bool platformDark, QObject* parent)
    : QObject(parent), bus_(std::move(bus)), platformDark_(platformDark) {
  if (!bus_.isConnected()) return;
  // The slot takes the whole message: QtDBus 6.4 refuses a slot with a QDBusVariant parameter.
  bus_.connect(kService, kPath, kInterface, QStringLiteral("SettingChanged"), this,
               SLOT(onSettingChanged(QDBusMessage)));
  // Reading after subscribing means a change between the two steps still arrives as a signal.
  QDBusMessage read =
      QDBusMessage::createMethodCall(kService, kPath, kInterface, QStringLiteral("Read"));
  read << kNamespace << kKey;
  const QDBusMessage reply = bus_.call(read, QDBus::Block, kReadTimeoutMs);
  if (reply.type() == QDBusMessage::ReplyMessage && !reply.arguments().isEmpty()) {
    scheme_ = schemeFrom(reply.arguments().constFirst());
  }
}

bool AppearanceWatcher::dark() const {
  return darkForScheme(scheme_, platformDark_);
}

void AppearanceWatcher::onSettingChanged(const QDBusMessage& message) {
  const QList<QVariant> arguments = message.arguments();
  if (arguments.size() != 3) return;
  if (arguments.at(0).toString() != kNamespace || arguments.at(1).toString() != kKey) return;
  apply(schemeFrom(arguments.at(2)));
}

void AppearanceWatcher::setPlatformDark(bool platformDark) {
  // With scheme 1 a palette change leaves dark() true and the handler silent, but the stored value
  // counts once the scheme becomes 0.
  const bool before = dark();
  platformDark_ = platformDark;
  if (dark() != before && onChanged_) onChanged_(dark());
}

void AppearanceWatcher::apply(std::optional<unsigned> scheme) {
  // Going from 2 to 1 reports true; going from none to 2 on a light platform reports nothing.
  const bool before = dark();
  scheme_ = scheme;
  if (dark() != before && onChanged_) onChanged_(dark());
}

}  // namespace pellora::ui
