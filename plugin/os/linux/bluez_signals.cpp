/*
 * Subscribes to three BlueZ signals for as long as the object lives and hands each message
 * unchanged to the handler given for it.
 */
#include "plugin/os/linux/bluez_signals.h"

#include "plugin/os/linux/bluez_objects.h"

namespace kelvaro::os::bluez {

// The slots take a QDBusMessage, so QtDBus delivers the whole message whatever the signal's
// signature; a handler can thus read the sender's object path as well as the arguments. All three
// handlers must be callable, as the slots invoke them without checking for an empty function.
BluezSignals::BluezSignals(QDBusConnection bus, Handler added, Handler removed, Handler changed)
    : bus_(std::move(bus)),
      added_(std::move(added)),
      removed_(std::move(removed)),
      changed_(std::move(changed)) {
  const QString service = QLatin1String(kService);
  bus_.connect(service, QStringLiteral("/"), QLatin1String(kObjectManagerInterface),
               QStringLiteral("InterfacesAdded"), this, SLOT(OnInterfacesAdded(QDBusMessage)));
  bus_.connect(service, QStringLiteral("/"), QLatin1String(kObjectManagerInterface),
               QStringLiteral("InterfacesRemoved"), this, SLOT(OnInterfacesRemoved(QDBusMessage)));
  // Every object's changes: an empty path matches them all.
  bus_.connect(service, QString(), QLatin1String(kPropertiesInterface),
               QStringLiteral("PropertiesChanged"), this, SLOT(OnPropertiesChanged(QDBusMessage)));
}

// Disconnecting matches on the same service, path, interface, signal name and slot as the
// constructor used, including the empty path for PropertiesChanged. A change to one list must be
// made in the other.
BluezSignals::~BluezSignals() {
  const QString service = QLatin1String(kService);
  bus_.disconnect(service, QStringLiteral("/"), QLatin1String(kObjectManagerInterface),
                  QStringLiteral("InterfacesAdded"), this, SLOT(OnInterfacesAdded(QDBusMessage)));
  bus_.disconnect(service, QStringLiteral("/"), QLatin1String(kObjectManagerInterface),
                  QStringLiteral("InterfacesRemoved"), this,
                  SLOT(OnInterfacesRemoved(QDBusMessage)));
  bus_.disconnect(service, QString(), QLatin1String(kPropertiesInterface),
                  QStringLiteral("PropertiesChanged"), this,
                  SLOT(OnPropertiesChanged(QDBusMessage)));
}

void BluezSignals::OnInterfacesAdded(const QDBusMessage& message) {
  added_(message);
}
void BluezSignals::OnInterfacesRemoved(const QDBusMessage& message) {
  removed_(message);
}
void BluezSignals::OnPropertiesChanged(const QDBusMessage& message) {
  changed_(message);
}

}  // namespace kelvaro::os::bluez
