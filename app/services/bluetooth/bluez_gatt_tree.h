#pragma once

#include <QDBusArgument>
#include <QString>
#include <QStringList>
#include <optional>
#include <string>
#include <vector>

namespace pellora {

// What BlueZ's object tree (ObjectManager.GetManagedObjects) says about its adapters, Low Energy
// devices and their GATT characteristics: the parts the Low Energy client needs, read once per
// question.
struct BluezDeviceRecord {
  QString path;
  std::string address;
  // The device's own name, absent when it has none (BlueZ's Alias falls back to the address,
  // which is not a name).
  std::optional<std::string> name;
  bool connected = false;
};

struct BluezCharacteristicRecord {
  QString path;
  // The device object the characteristic belongs to.
  QString devicePath;
  // UUIDs in lower case.
  std::string serviceUuid;
  std::string uuid;
  QStringList flags;
  // The ATT MTU BlueZ negotiated; present only while connected.
  std::optional<int> mtu;
};

struct BluezAdapterRecord {
  QString path;
  bool discovering = false;
};

struct BluezGattTree {
  std::vector<BluezAdapterRecord> adapters;
  std::vector<BluezDeviceRecord> devices;
  std::vector<BluezCharacteristicRecord> characteristics;

  // The device with `address`, compared without regard to letter case.
  const BluezDeviceRecord* device(const std::string& address) const;
  // The characteristics of the device at `devicePath`, in the tree's order.
  std::vector<const BluezCharacteristicRecord*> characteristicsOf(const QString& devicePath) const;
};

// Reads the tree from the argument of a GetManagedObjects reply
// ({object path: {interface: {property: value}}}).
BluezGattTree readBluezGattTree(const QDBusArgument& tree);

}  // namespace pellora
