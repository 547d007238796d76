/*
 * Turns BlueZ's nested object reply into flat lists of adapters, devices and characteristics, and
 * answers lookups on them. Reading takes two passes: the first sorts property maps by interface,
 * keyed by object path, and the second builds records from them. A characteristic gets its service
 * UUID and device path by way of its service, and that device path is what later ties it to a
 * device record. The result is a snapshot that does not follow later changes on the bus.
 */
#include "app/services/bluetooth/bluez_gatt_tree.h"

#include <QDBusObjectPath>
#include <QVariantMap>
#include <map>

namespace pellora {

namespace {

std::string lower(const QString& text) {
  return text.toLower().toStdString();
}

// A missing property arrives as an invalid variant and yields an empty path, which the callers
// test for before falling back to the path's own structure.
QString objectPath(const QVariant& value) {
  return value.value<QDBusObjectPath>().path();
}

}  // namespace

// The pointer refers into `devices`, so it holds only while this tree lives and that vector is
// unchanged.
const BluezDeviceRecord* BluezGattTree::device(const std::string& address) const {
  const QString wanted = QString::fromStdString(address);
  for (const auto& each : devices) {
    if (QString::fromStdString(each.address).compare(wanted, Qt::CaseInsensitive) == 0) {
      return &each;
    }
  }
  return nullptr;
}

std::vector<const BluezCharacteristicRecord*> BluezGattTree::characteristicsOf(
    const QString& devicePath) const {
  std::vector<const BluezCharacteristicRecord*> found;
  for (const auto& each : characteristics) {
    if (each.devicePath == devicePath) found.push_back(&each);
  }
  return found;
}

BluezGattTree readBluezGattTree(const QDBusArgument& tree) {
  // Characteristics are resolved only after the whole reply is read, since a service may come
  // after its characteristics. The maps also leave each list sorted by object path.
  std::map<QString, QVariantMap> adapters;
  std::map<QString, QVariantMap> devices;
  std::map<QString, QVariantMap> services;
  std::map<QString, QVariantMap> characteristics;
  tree.beginMap();
  while (!tree.atEnd()) {
    QDBusObjectPath path;
    tree.beginMapEntry();
    tree >> path;
    tree.beginMap();
    while (!tree.atEnd()) {
      QString interfaceName;
      QVariantMap properties;
      tree.beginMapEntry();
      // Properties are read for unwanted interfaces too, because the argument is a forward cursor
      // and each entry must be consumed before it is closed.
      tree >> interfaceName >> properties;
      tree.endMapEntry();
      if (interfaceName == QLatin1String("org.bluez.Adapter1")) adapters[path.path()] = properties;
      if (interfaceName == QLatin1String("org.bluez.Device1")) devices[path.path()] = properties;
      if (interfaceName == QLatin1String("org.bluez.GattService1")) {
        services[path.path()] = properties;
      }
      if (interfaceName == QLatin1String("org.bluez.GattCharacteristic1")) {
        characteristics[path.path()] = properties;
      }
    }
    tree.endMap();
    tree.endMapEntry();
  }
  tree.endMap();

  BluezGattTree result;
  for (const auto& [path, properties] : adapters) {
    result.adapters.push_back(
        BluezAdapterRecord{path, properties.value(QStringLiteral("Discovering")).toBool()});
  }
  for (const auto& [path, properties] : devices) {
    BluezDeviceRecord record;
    record.path = path;
    record.address = properties.value(QStringLiteral("Address")).toString().toStdString();
    const QString name = properties.value(QStringLiteral("Name")).toString();
    if (!name.isEmpty()) record.name = name.toStdString();
    record.connected = properties.value(QStringLiteral("Connected")).toBool();
    result.devices.push_back(std::move(record));
  }
  for (const auto& [path, properties] : characteristics) {
    BluezCharacteristicRecord record;
    record.path = path;
    record.uuid = lower(properties.value(QStringLiteral("UUID")).toString());
    record.flags = properties.value(QStringLiteral("Flags")).toStringList();
    // Older trees name no service: the characteristic's path lies below its service's.
    QString servicePath = objectPath(properties.value(QStringLiteral("Service")));
    // Dropping the last segment turns /a/dev/service1/char2 into /a/dev/service1.
    if (servicePath.isEmpty()) servicePath = path.section(QLatin1Char('/'), 0, -2);
    const auto service = services.find(servicePath);
    // Without a matching service object, `serviceUuid` stays empty and the device path comes from
    // the fallback below.
    if (service != services.end()) {
      record.serviceUuid = lower(service->second.value(QStringLiteral("UUID")).toString());
      record.devicePath = objectPath(service->second.value(QStringLiteral("Device")));
    }
    // One more segment goes: /a/dev/service1 gives /a/dev.
    if (record.devicePath.isEmpty())
      record.devicePath = servicePath.section(QLatin1Char('/'), 0, -2);
    // A missing or non-numeric MTU clears `ok`, so `mtu` stays absent instead of becoming 0.
    bool ok = false;
    const int mtu = properties.value(QStringLiteral("MTU")).toInt(&ok);
    if (ok && mtu > 0) record.mtu = mtu;
    result.characteristics.push_back(std::move(record));
  }
  return result;
}

}  // namespace pellora
