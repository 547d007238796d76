#pragma once

#include <QDBusMessage>
#include <QString>
#include <QStringList>
#include <QVariantMap>
#include <cstdint>
#include <optional>
#include <vector>

#include "plugin/os/bluetooth.h"

// BlueZ's object tree as the back-end reads it: adapters (org.bluez.Adapter1) and devices
// (org.bluez.Device1) from ObjectManager.GetManagedObjects and its signals.
namespace kelvaro::os::bluez {

inline constexpr const char* kService = "org.bluez";
inline constexpr const char* kAdapterInterface = "org.bluez.Adapter1";
inline constexpr const char* kDeviceInterface = "org.bluez.Device1";
inline constexpr const char* kObjectManagerInterface = "org.freedesktop.DBus.ObjectManager";
inline constexpr const char* kPropertiesInterface = "org.freedesktop.DBus.Properties";

struct AdapterObject {
  QString path;
  BluetoothAddress address = 0;
  bool powered = false;
};

struct DeviceObject {
  QString path;
  QString adapter;
  BluetoothAddress address = 0;
  // Alias and Name as BlueZ reports them. Alias falls back to Name, and to the address written
  // with dashes when the device never told its name; DisplayName() sorts that out.
  QString alias;
  QString name;
  bool paired = false;
  bool trusted = false;
  std::optional<std::int16_t> rssi;
  std::optional<std::uint32_t> device_class;
  QString address_type;
  QStringList uuids;
};

struct ObjectTree {
  std::vector<AdapterObject> adapters;
  std::vector<DeviceObject> devices;
};

// "AA:BB:CC:DD:EE:FF" read as an address; none for any other text.
std::optional<BluetoothAddress> ParseAddress(const QString& text);

// Reads the reply of GetManagedObjects; objects without the two interfaces are skipped.
ObjectTree ReadManagedObjects(const QDBusMessage& reply);

// Fills `device` from a Device1 property map (the properties present replace the ones held).
void ReadDeviceProperties(DeviceObject& device, const QVariantMap& properties);
void ReadAdapterProperties(AdapterObject& adapter, const QVariantMap& properties);

// The device's own name, or the one the user gave it; empty when it has none (BlueZ's Alias then
// only repeats the address).
QString DisplayName(const DeviceObject& device);

// Whether BlueZ knows the device over BR/EDR: only classic inquiry and service discovery give a
// device class, and a random address is used only over Low Energy.
bool IsClassic(const DeviceObject& device);

// The adapter the back-end works with: the first powered one in path order, else the first.
// Throws OsError (kNoAdapter, or kAdapterOff when `powered` is asked for and none is).
const AdapterObject& ChooseAdapter(const ObjectTree& tree, bool powered);

// The device at `address` on `adapter`; null when the tree holds none.
const DeviceObject* FindDevice(const ObjectTree& tree, const AdapterObject& adapter,
                               BluetoothAddress address);

// The adapter in use and the device at an address on it (none when BlueZ holds no such device).
struct DeviceLookup {
  AdapterObject adapter;
  std::optional<DeviceObject> device;
};

// Chooses the adapter in use (a switched-on one, else OsError as ChooseAdapter says) and finds the
// device at `address` on it.
DeviceLookup LookUpDevice(const ObjectTree& tree, BluetoothAddress address);

// The device's record as the plug-in sees it, with its association-endpoint id.
DeviceInformation InformationOf(const AdapterObject& adapter, const DeviceObject& device);

// The service identifier in BlueZ's form: lower-case, with dashes.
QString UuidText(const Guid& guid);

}  // namespace kelvaro::os::bluez
