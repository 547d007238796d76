/*
 * Turns BlueZ's GetManagedObjects reply into plain structs and answers questions about them
 * without calling the bus itself. ReadManagedObjects walks the nested reply and hands each
 * adapter's and device's property map to the two property readers. The resulting tree is sorted by
 * object path, and ChooseAdapter and FindDevice search it in that order. LookUpDevice joins the
 * two, and InformationOf turns what they found into the record handed on to callers.
 */
#include "plugin/os/linux/bluez_objects.h"

#include <QDBusArgument>
#include <QDBusObjectPath>
#include <algorithm>

#include "plugin/os/linux/bluez_errors.h"

namespace kelvaro::os::bluez {

// Requires exactly six fields of two characters that read as hexadecimal, so "1:2:3:4:5:6" gives
// none. Each field shifts the earlier ones up by eight bits, which leaves the first field highest:
// "00:11:22:33:44:55" becomes 0x001122334455.
std::optional<BluetoothAddress> ParseAddress(const QString& text) {
  const QStringList fields = text.split(u':');
  if (fields.size() != 6) return std::nullopt;
  BluetoothAddress address = 0;
  for (const QString& field : fields) {
    bool ok = false;
    const unsigned value = field.toUInt(&ok, 16);
    if (!ok || field.size() != 2 || value > 0xFF) return std::nullopt;
    address = (address << 8) | value;
  }
  return address;
}

namespace {

// QtDBus hands nested containers over as QDBusArgument; plain values arrive as QVariants.
QVariantMap ReadPropertyMap(const QDBusArgument& argument) {
  QVariantMap properties;
  argument >> properties;
  return properties;
}

}  // namespace

// A key missing from the map leaves its field alone, so the same code fills a new device from a
// full map and updates a held one from the few properties of a change signal. An address that does
// not parse also keeps the earlier value.
void ReadDeviceProperties(DeviceObject& device, const QVariantMap& properties) {
  for (auto it = properties.cbegin(); it != properties.cend(); ++it) {
    const QString& key = it.key();
    const QVariant& value = it.value();
    if (key == u"Address") {
      if (const auto address = ParseAddress(value.toString())) device.address = *address;
    } else if (key == u"Alias") {
      device.alias = value.toString();
    } else if (key == u"Name") {
      device.name = value.toString();
    } else if (key == u"Paired") {
      device.paired = value.toBool();
    } else if (key == u"Trusted") {
      device.trusted = value.toBool();
    } else if (key == u"RSSI") {
      device.rssi = static_cast<std::int16_t>(value.toInt());
    } else if (key == u"Class") {
      device.device_class = value.toUInt();
    } else if (key == u"AddressType") {
      device.address_type = value.toString();
    } else if (key == u"UUIDs") {
      device.uuids = value.toStringList();
    } else if (key == u"Adapter") {
      device.adapter = value.value<QDBusObjectPath>().path();
    }
  }
}

void ReadAdapterProperties(AdapterObject& adapter, const QVariantMap& properties) {
  if (const auto found = properties.find(QStringLiteral("Address")); found != properties.end()) {
    if (const auto address = ParseAddress(found->toString())) adapter.address = *address;
  }
  if (const auto found = properties.find(QStringLiteral("Powered")); found != properties.end()) {
    adapter.powered = found->toBool();
  }
}

// The reply is a map of object path to a map of interface name to properties. Reading moves a
// cursor through the argument, so each begin call needs its matching end call at the same depth.
ObjectTree ReadManagedObjects(const QDBusMessage& reply) {
  ObjectTree tree;
  // A reply without arguments gives an empty tree, which ChooseAdapter then reports as kNoAdapter.
  if (reply.arguments().isEmpty()) return tree;
  const auto argument = reply.arguments().constFirst().value<QDBusArgument>();
  argument.beginMap();
  while (!argument.atEnd()) {
    QDBusObjectPath path;
    argument.beginMapEntry();
    argument >> path;
    argument.beginMap();
    while (!argument.atEnd()) {
      QString interface;
      argument.beginMapEntry();
      argument >> interface;
      // Read before the interface is looked at: the properties of a skipped interface must be
      // consumed too, or the cursor would not stand at the end of the entry.
      const QVariantMap properties = ReadPropertyMap(argument);
      argument.endMapEntry();
      if (interface == QLatin1String(kAdapterInterface)) {
        AdapterObject adapter;
        adapter.path = path.path();
        ReadAdapterProperties(adapter, properties);
        tree.adapters.push_back(adapter);
      } else if (interface == QLatin1String(kDeviceInterface)) {
        DeviceObject device;
        device.path = path.path();
        ReadDeviceProperties(device, properties);
        tree.devices.push_back(device);
      }
    }
    argument.endMap();
    argument.endMapEntry();
  }
  argument.endMap();
  // Sorting makes the choice of the first adapter independent of the order in which BlueZ lists
  // its objects.
  const auto by_path = [](const auto& a, const auto& b) { return a.path < b.path; };
  std::sort(tree.adapters.begin(), tree.adapters.end(), by_path);
  std::sort(tree.devices.begin(), tree.devices.end(), by_path);
  return tree;
}

QString DisplayName(const DeviceObject& device) {
  // BlueZ answers Alias with the address, dashes for colons, when there is neither an alias of
  // the user's nor a name from the device.
  const QString dashed = QString::fromStdString(AddressText(device.address)).replace(u':', u'-');
  // For AA:BB:CC:DD:EE:FF, an Alias of "AA-BB-CC-DD-EE-FF" in either case is passed over and Name
  // is returned, which may be empty.
  if (!device.alias.isEmpty() && device.alias.compare(dashed, Qt::CaseInsensitive) != 0) {
    return device.alias;
  }
  return device.name;
}

bool IsClassic(const DeviceObject& device) {
  // A device without a class is not classic even when its address type is "public"; an address
  // type not yet reported does not count against it.
  return device.device_class.has_value() && device.address_type != u"random";
}

// The reference points into `tree`, so the tree must outlive its use. With `powered` false, a
// switched-off adapter can be returned.
const AdapterObject& ChooseAdapter(const ObjectTree& tree, bool powered) {
  if (tree.adapters.empty()) throw OsError(kNoAdapter, kNoAdapterText);
  const auto on = std::find_if(tree.adapters.begin(), tree.adapters.end(),
                               [](const AdapterObject& adapter) { return adapter.powered; });
  if (on != tree.adapters.end()) return *on;
  if (powered) throw OsError(kAdapterOff, kAdapterOffText);
  return tree.adapters.front();
}

const DeviceObject* FindDevice(const ObjectTree& tree, const AdapterObject& adapter,
                               BluetoothAddress address) {
  for (const DeviceObject& device : tree.devices) {
    // The adapter is compared as well, because two adapters can each have an object for the same
    // remote address.
    if (device.adapter == adapter.path && device.address == address) return &device;
  }
  return nullptr;
}

DeviceLookup LookUpDevice(const ObjectTree& tree, BluetoothAddress address) {
  // Both parts of the lookup are copies, so the result stays valid after the tree is gone.
  DeviceLookup lookup{ChooseAdapter(tree, true), std::nullopt};
  if (const DeviceObject* device = FindDevice(tree, lookup.adapter, address)) {
    lookup.device = *device;
  }
  return lookup;
}

DeviceInformation InformationOf(const AdapterObject& adapter, const DeviceObject& device) {
  DeviceInformation information;
  information.id = AssociationEndpointId(adapter.address, device.address, !IsClassic(device));
  information.name = DisplayName(device).toStdString();
  information.paired = device.paired;
  information.properties.device_address = AddressText(device.address);
  information.properties.is_paired = device.paired;
  // Without an RSSI the signal strength stays unset, so an unknown signal is not mistaken for a
  // value of zero.
  if (device.rssi) information.properties.signal_strength = *device.rssi;
  return information;
}

QString UuidText(const Guid& guid) {
  return QString::fromStdString(ToString(guid)).toLower();
}

}  // namespace kelvaro::os::bluez
