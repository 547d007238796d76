/*
 * Converts Bluetooth device records and their two enumerations to and from tagged channel values.
 * When writing, the serializer puts a tag byte before each custom value and sends a device as its
 * ToList entries, whose enumerations are custom values with tags of their own. When reading, the
 * tag selects the conversion: enumerations are range-checked, and a device's entry list is read
 * first and then checked by FromList. Malformed content throws DecodeError, so no partly filled
 * device is returned. Values of other types go to PluginSerializer.
 */
#include "plugin/channels/accessory_messages.h"

#include <iostream>

namespace kelvaro {

using pellora::engine::CustomValue;
using pellora::engine::DecodeError;
using pellora::engine::List;
using pellora::engine::Value;
using pellora::engine::ValueReader;
using pellora::engine::ValueWriter;

namespace {

// The enumerators run from 0 without gaps, so one upper bound is enough to check a number. An
// enumerator added after the last one must be named here too, or reading will reject it.
constexpr std::int64_t kLastDeviceClass = static_cast<std::int64_t>(DeviceClass::wearable);
constexpr std::int64_t kLastDeviceType = static_cast<std::int64_t>(DeviceType::unknown);

template <typename T>
std::optional<T> Optional(const T* value) {
  return value != nullptr ? std::optional<T>(*value) : std::nullopt;
}

template <typename T>
Value OptionalValue(const std::optional<T>& value) {
  // An enumeration has to become a custom value, because writeValue recognises it by customIf and
  // only then writes its tag; a string or bool travels as a plain value.
  if (!value) return Value();
  if constexpr (std::is_enum_v<T>) {
    return CustomValue(*value);
  } else {
    return Value(*value);
  }
}

// Entry `index` of a device list, which may be null or a T.
template <typename T>
std::optional<T> OptionalEntry(const List& list, std::size_t index) {
  // The index is not checked here; FromList has made sure of the list's size before it calls this.
  const Value& entry = list[index];
  if (entry.isNull()) return std::nullopt;
  const T* typed = nullptr;
  // By now the serializer has turned a tagged enumeration into a custom value, so a plain integer
  // in its place has the wrong type and throws.
  if constexpr (std::is_enum_v<T>) {
    typed = entry.customIf<T>();
  } else {
    typed = entry.getIf<T>();
  }
  if (typed == nullptr) {
    throw DecodeError("BluetoothDevice entry " + std::to_string(index) + " has the wrong type");
  }
  return *typed;
}

template <typename T>
const T& RequiredEntry(const List& list, std::size_t index) {
  // A null entry fails here as well, since it holds no T. The returned reference points into
  // `list`.
  const T* typed = list[index].getIf<T>();
  if (typed == nullptr) {
    throw DecodeError("BluetoothDevice entry " + std::to_string(index) + " has the wrong type");
  }
  return *typed;
}

// An enumeration travels as an integer of either width; null stands for an absent value.
template <typename Enum>
Value ReadEnumeration(ValueReader& reader, std::int64_t last, const char* name) {
  const Value number = reader.readValue();
  if (number.isNull()) return Value();
  const auto index = number.integer();
  if (!index) throw DecodeError(std::string(name) + " is not an integer");
  // The check must come before the cast, which would accept a number without an enumerator. For
  // DeviceType the last is 3, so 3 reads as unknown, while 4 throws "DeviceType 4 is out of
  // range".
  if (*index < 0 || *index > last) {
    throw DecodeError(std::string(name) + " " + std::to_string(*index) + " is out of range");
  }
  return CustomValue(static_cast<Enum>(*index));
}

}  // namespace

BluetoothDevice::BluetoothDevice(const std::string& address, const std::string* name, bool paired,
                                 const bool* is_connected_with_hid, std::int64_t rssi,
                                 const DeviceClass* device_class, const DeviceType* device_type)
    : address_(address),
      name_(Optional(name)),
      paired_(paired),
      is_connected_with_hid_(Optional(is_connected_with_hid)),
      rssi_(rssi),
      device_class_(Optional(device_class)),
      device_type_(Optional(device_type)) {}

List BluetoothDevice::ToList() const {
  // FromList reads the entries by position, so a change of order or number has to be made in both
  // methods.
  return List{Value(address_),
              OptionalValue(name_),
              Value(paired_),
              OptionalValue(is_connected_with_hid_),
              Value(rssi_),
              OptionalValue(device_class_),
              OptionalValue(device_type_)};
}

BluetoothDevice BluetoothDevice::FromList(const List& list) {
  // Longer lists are refused as well as shorter ones; the reads by fixed index below rely on this
  // check.
  if (list.size() != 7) {
    throw DecodeError("BluetoothDevice needs 7 entries, not " + std::to_string(list.size()));
  }
  // These locals own the optional values while the constructor copies them through the pointers
  // passed below.
  const auto name = OptionalEntry<std::string>(list, 1);
  const auto with_hid = OptionalEntry<bool>(list, 3);
  const auto device_class = OptionalEntry<DeviceClass>(list, 5);
  const auto device_type = OptionalEntry<DeviceType>(list, 6);
  return BluetoothDevice(
      RequiredEntry<std::string>(list, 0), name ? &*name : nullptr, RequiredEntry<bool>(list, 2),
      with_hid ? &*with_hid : nullptr, RequiredEntry<std::int64_t>(list, 4),
      device_class ? &*device_class : nullptr, device_type ? &*device_type : nullptr);
}

InternalCodecSerializer::InternalCodecSerializer(std::ostream& errors)
    : internal::PluginSerializer(errors) {}

const InternalCodecSerializer& InternalCodecSerializer::GetInstance() {
  // Created on the first call and kept until the program ends, which lets the channel handlers
  // hold references to it.
  static const InternalCodecSerializer instance(std::cerr);
  return instance;
}

void InternalCodecSerializer::writeValue(const Value& value, ValueWriter& writer) const {
  // DeviceType::dual, for example, is written as byte 130 followed by the 32-bit integer 2.
  if (const auto* device_class = value.customIf<DeviceClass>()) {
    writer.writeByte(kDeviceClassTag);
    writer.writeValue(Value(static_cast<std::int32_t>(*device_class)));
  } else if (const auto* device_type = value.customIf<DeviceType>()) {
    writer.writeByte(kDeviceTypeTag);
    writer.writeValue(Value(static_cast<std::int32_t>(*device_type)));
  } else if (const auto* device = value.customIf<BluetoothDevice>()) {
    writer.writeByte(kBluetoothDeviceTag);
    writer.writeValue(Value(device->ToList()));
  } else {
    PluginSerializer::writeValue(value, writer);
  }
}

Value InternalCodecSerializer::readValueOfType(std::uint8_t tag, ValueReader& reader) const {
  switch (tag) {
    case kDeviceClassTag:
      return ReadEnumeration<DeviceClass>(reader, kLastDeviceClass, "DeviceClass");
    case kDeviceTypeTag:
      return ReadEnumeration<DeviceType>(reader, kLastDeviceType, "DeviceType");
    case kBluetoothDeviceTag: {
      // The tag has been consumed already, so this reads the whole list that follows it, including
      // the tagged enumerations inside.
      const Value entries = reader.readValue();
      const auto* list = entries.getIf<List>();
      if (list == nullptr) throw DecodeError("BluetoothDevice is not a list");
      return CustomValue(BluetoothDevice::FromList(*list));
    }
    default:
      return PluginSerializer::readValueOfType(tag, reader);
  }
}

}  // namespace kelvaro
