#include "plugin/os/linux/bluez_signals.h"

#include "plugin/os/linux/bluez_objects.h"

namespace kelvaro::os::bluez {

BluezSignals::BluezSignals(QDBusConnection bus, Handler added, Handler removed, Handler changed)
    : bus_(std::move(bus)),
      added_(std::move(added)),
      removed_(std::move(removed)),
      changed_(std::move(changed)) {
  const QString service = QLatin1String(kService);
  bus_.connect(service, QStringLiteral("/"), QLatin1String(kObjectManagerInterface),
               QStringLiteral("InterfacesAdded"), this,
               SLOT(onInterfacesAdded(QDBusMessage)));
  bus_.connect(service, QStringLiteral("/"), QLatin1String(kObjectManagerInterface),
               QStringLiteral("InterfacesRemoved"), this,
               SLOT(onInterfacesRemoved(QDBusMessage)));
  // Every object's changes: an empty path matches them all.
  bus_.connect(service, QString(), QLatin1String(kPropertiesInterface),
               QStringLiteral("PropertiesChanged"), this,
               SLOT(onPropertiesChanged(QDBusMessage)));
}

BluezSignals::~BluezSignals() {
  const QString service = QLatin1String(kService);
  bus_.disconnect(service, QStringLiteral("/"), QLatin1String(kObjectManagerInterface),
                  QStringLiteral("InterfacesAdded"), this,
                  SLOT(onInterfacesAdded(QDBusMessage)));
  bus_.disconnect(service, QStringLiteral("/"), QLatin1String(kObjectManagerInterface),
                  QStringLiteral("InterfacesRemoved"), this,
                  SLOT(onInterfacesRemoved(QDBusMessage)));
  bus_.disconnect(service, QString(), QLatin1String(kPropertiesInterface),
                  QStringLiteral("PropertiesChanged"), this,
                  SLOT(onPropertiesChanged(QDBusMessage)));
}

void BluezSignals::onInterfacesAdded(const QDBusMessage& message) { added_(message); }
void BluezSignals::onInterfacesRemoved(const QDBusMessage& message) { removed_(message); }
void BluezSignals::onPropertiesChanged(const QDBusMessage& message) { changed_(message); }

}  // namespace kelvaro::os::bluez
