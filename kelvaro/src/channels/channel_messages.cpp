/*
 * Turns the channel records into positional lists and back, and adds them and three enumerations
 * to the engine's standard value encoding. On writing, ChannelCodec::writeValue recognises a
 * custom value, emits its tag byte and then writes an ordinary list or integer. On reading,
 * readValueOfType picks the reader for the tag, which rebuilds the custom value. The two
 * directions share no schema, so the order of entries in each toList must match the indexes in its
 * fromList, and each tag must mean the same type on both sides.
 */
#include "kelvaro/src/channels/channel_messages.h"

#include <type_traits>

namespace pellora::kelvaro {

using engine::CustomValue;
using engine::DecodeError;
using engine::List;
using engine::Value;

namespace {

[[noreturn]] void wrongEntry(const char* record, std::size_t index) {
  throw DecodeError(std::string(record) + " entry " + std::to_string(index) +
                    " is missing or has the wrong type");
}

// The entry readers below index the list with no size check of their own, so each fromList must
// call this first. Only a shorter list fails: with a count of 7, six entries throw and eight pass.
void requireEntries(const char* record, const List& list, std::size_t count) {
  if (list.size() < count) {
    throw DecodeError(std::string(record) + " needs " + std::to_string(count) + " entries, not " +
                      std::to_string(list.size()));
  }
}

// The reference points into the list's own entry, so it lasts no longer than the list; the callers
// copy from it or loop over it at once.
template <typename T>
const T& required(const char* record, const List& list, std::size_t index) {
  const T* typed = list[index].getIf<T>();
  if (typed == nullptr) wrongEntry(record, index);
  return *typed;
}

// Asks integer() rather than getIf for one exact type, because the sender may have used either
// integer width.
std::int64_t requiredInteger(const char* record, const List& list, std::size_t index) {
  const auto integer = list[index].integer();
  if (!integer) wrongEntry(record, index);
  return *integer;
}

template <typename T>
std::optional<T> optional(const char* record, const List& list, std::size_t index) {
  const Value& entry = list[index];
  // Null is tested before the type, so an absent field gives nullopt while a present entry of the
  // wrong type still throws.
  if (entry.isNull()) return std::nullopt;
  const T* typed = nullptr;
  // Enumerations arrive wrapped as custom values, the others as plain value kinds, and each needs
  // its own accessor.
  if constexpr (std::is_enum_v<T>) {
    typed = entry.customIf<T>();
  } else {
    typed = entry.getIf<T>();
  }
  if (typed == nullptr) wrongEntry(record, index);
  return *typed;
}

// The inverse of optional: an empty field becomes a null entry and keeps its position, so the
// indexes of later fields don't shift.
template <typename T>
Value optionalValue(const std::optional<T>& value) {
  if (!value) return Value();
  if constexpr (std::is_enum_v<T>) {
    return CustomValue(*value);
  } else {
    return Value(*value);
  }
}

// For example, DeviceType::dual becomes the tag byte 130 followed by the integer 2.
template <typename Enum>
void writeEnumeration(engine::ValueWriter& writer, std::uint8_t tag, Enum value) {
  writer.writeByte(tag);
  writer.writeValue(Value(static_cast<std::int64_t>(value)));
}

// An enumeration travels as an integer of either width; null stands for an absent value.
template <typename Enum>
Value readEnumeration(engine::ValueReader& reader, Enum last, const char* name) {
  const Value number = reader.readValue();
  // A plain null rather than a custom value, so that optional sees the field as absent.
  if (number.isNull()) return Value();
  const auto index = number.integer();
  if (!index) throw DecodeError(std::string(name) + " is not an integer");
  // The check comes before the cast and relies on enumerators running from 0 to last without gaps.
  // With DeviceType::unknown as last, 0 to 3 pass while -1 and 4 throw.
  if (*index < 0 || *index > static_cast<std::int64_t>(last)) {
    throw DecodeError(std::string(name) + " " + std::to_string(*index) + " is out of range");
  }
  return CustomValue(static_cast<Enum>(*index));
}

// Any enumeration inside the list must already be a custom value when fromList runs, because
// optional looks for it with customIf.
template <typename Record>
Value readRecord(engine::ValueReader& reader, const char* name) {
  const Value entries = reader.readValue();
  const auto* list = entries.getIf<List>();
  if (list == nullptr) throw DecodeError(std::string(name) + " is not a list");
  return CustomValue(Record::fromList(*list));
}

}  // namespace

List BluetoothDevice::toList() const {
  return List{Value(address),
              optionalValue(name),
              Value(paired),
              optionalValue(isConnectedWithHid),
              Value(rssi),
              optionalValue(deviceClass),
              optionalValue(deviceType)};
}

BluetoothDevice BluetoothDevice::fromList(const List& list) {
  constexpr const char* kRecord = "BluetoothDevice";
  requireEntries(kRecord, list, 7);
  BluetoothDevice device;
  device.address = required<std::string>(kRecord, list, 0);
  device.name = optional<std::string>(kRecord, list, 1);
  device.paired = required<bool>(kRecord, list, 2);
  device.isConnectedWithHid = optional<bool>(kRecord, list, 3);
  device.rssi = requiredInteger(kRecord, list, 4);
  device.deviceClass = optional<DeviceClass>(kRecord, list, 5);
  device.deviceType = optional<DeviceType>(kRecord, list, 6);
  return device;
}

List ReportReply::toList() const {
  return List{Value(reportId), Value(data)};
}

ReportReply ReportReply::fromList(const List& list) {
  constexpr const char* kRecord = "ReportReply";
  requireEntries(kRecord, list, 2);
  return ReportReply{requiredInteger(kRecord, list, 0), required<engine::Bytes>(kRecord, list, 1)};
}

// Without protocol strings, entry 5 is an empty list and not null, since fromList requires a list
// there.
List EAAccessory::toList() const {
  List protocols;
  for (const std::string& protocol : protocolStrings) protocols.emplace_back(protocol);
  return List{Value(connectionId), Value(name),         Value(manufacturer),
              Value(modelNumber),  Value(serialNumber), Value(std::move(protocols))};
}

EAAccessory EAAccessory::fromList(const List& list) {
  constexpr const char* kRecord = "EAAccessory";
  requireEntries(kRecord, list, 6);
  EAAccessory accessory;
  accessory.connectionId = requiredInteger(kRecord, list, 0);
  accessory.name = required<std::string>(kRecord, list, 1);
  accessory.manufacturer = required<std::string>(kRecord, list, 2);
  accessory.modelNumber = required<std::string>(kRecord, list, 3);
  accessory.serialNumber = required<std::string>(kRecord, list, 4);
  for (const Value& protocol : required<List>(kRecord, list, 5)) {
    const auto* text = protocol.getIf<std::string>();
    // The error names entry 5 of the record, whichever nested string was wrong.
    if (text == nullptr) wrongEntry(kRecord, 5);
    accessory.protocolStrings.push_back(*text);
  }
  return accessory;
}

const ChannelCodec& ChannelCodec::instance() {
  // Lives until the program ends, which matters because installed handlers keep a reference to the
  // codec.
  static const ChannelCodec codec;
  return codec;
}

void ChannelCodec::writeValue(const Value& value, engine::ValueWriter& writer) const {
  if (const auto* deviceClass = value.customIf<DeviceClass>()) {
    writeEnumeration(writer, kDeviceClassTag, *deviceClass);
  } else if (const auto* deviceType = value.customIf<DeviceType>()) {
    writeEnumeration(writer, kDeviceTypeTag, *deviceType);
  } else if (const auto* device = value.customIf<BluetoothDevice>()) {
    writer.writeByte(kBluetoothDeviceTag);
    writer.writeValue(Value(device->toList()));
  } else if (const auto* reportType = value.customIf<ReportType>()) {
    writeEnumeration(writer, kReportTypeTag, *reportType);
  } else if (const auto* report = value.customIf<ReportReply>()) {
    writer.writeByte(kReportReplyTag);
    writer.writeValue(Value(report->toList()));
  } else if (const auto* accessory = value.customIf<EAAccessory>()) {
    writer.writeByte(kEAAccessoryTag);
    writer.writeValue(Value(accessory->toList()));
  } else {
    // Values of no custom type keep the standard encoding.
    engine::ValueSerializer::writeValue(value, writer);
  }
}

Value ChannelCodec::readValueOfType(std::uint8_t tag, engine::ValueReader& reader) const {
  switch (tag) {
    case kDeviceClassTag:
      // The second argument is the highest enumerator accepted, so an enumerator added after it is
      // rejected until this bound moves too.
      return readEnumeration(reader, DeviceClass::wearable, "DeviceClass");
    case kDeviceTypeTag:
      return readEnumeration(reader, DeviceType::unknown, "DeviceType");
    case kBluetoothDeviceTag:
      return readRecord<BluetoothDevice>(reader, "BluetoothDevice");
    case kReportTypeTag:
      return readEnumeration(reader, ReportType::feature, "ReportType");
    case kReportReplyTag:
      return readRecord<ReportReply>(reader, "ReportReply");
    case kEAAccessoryTag:
      return readRecord<EAAccessory>(reader, "EAAccessory");
    default:
      return engine::ValueSerializer::readValueOfType(tag, reader);
  }
}

}  // namespace pellora::kelvaro
