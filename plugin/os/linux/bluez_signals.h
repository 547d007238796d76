#pragma once

#include <QDBusConnection>
#include <QDBusMessage>
#include <QObject>
#include <functional>

namespace kelvaro::os::bluez {

// Receives BlueZ's object signals on the UI thread and passes each message on: devices and
// adapters appearing and going (ObjectManager) and their properties changing.
class BluezSignals final : public QObject {
  Q_OBJECT

 public:
  using Handler = std::function<void(const QDBusMessage&)>;
  BluezSignals(QDBusConnection bus, Handler added, Handler removed, Handler changed);
  ~BluezSignals() override;

 public slots:
  void OnInterfacesAdded(const QDBusMessage& message);
  void OnInterfacesRemoved(const QDBusMessage& message);
  void OnPropertiesChanged(const QDBusMessage& message);

 private:
  QDBusConnection bus_;
  Handler added_;
  Handler removed_;
  Handler changed_;
};

}  // namespace kelvaro::os::bluez
