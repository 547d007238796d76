#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "engine/value.h"
#include "engine/value_codec.h"

// The records and enumerations the application exchanges with the classic-Bluetooth plug-in,
// and the value serializer that carries them.
namespace pellora::kelvaro {

enum class DeviceClass {
  audioVideo = 0,
  computer = 1,
  health = 2,
  imaging = 3,
  misc = 4,
  networking = 5,
  peripheral = 6,
  phone = 7,
  toy = 8,
  uncategorized = 9,
  wearable = 10,
};

enum class DeviceType {
  classic = 0,
  le = 1,
  dual = 2,
  unknown = 3,
};

// Kinds of HID reports; used only by the HID-manager channels, which other platforms serve.
enum class ReportType {
  input = 0,
  output = 1,
  feature = 2,
};

// A Bluetooth device as the plug-in reports it. This application reads only `address` and
// `name`; `name` may be absent or empty.
struct BluetoothDevice {
  std::string address;
  std::optional<std::string> name;
  bool paired = false;
  std::optional<bool> isConnectedWithHid;
  std::int64_t rssi = 0;
  std::optional<DeviceClass> deviceClass;
  std::optional<DeviceType> deviceType;

  // The seven entries it travels as; absent fields are null, rssi is a 64-bit integer.
  engine::List toList() const;
  // Reads the first seven entries (later ones are ignored). Entry 0 must be a string, entry 2 a
  // bool and entry 4 an integer of either width; the others may be null or of their type.
  // Anything else throws engine::DecodeError.
  static BluetoothDevice fromList(const engine::List& list);

  friend bool operator==(const BluetoothDevice&, const BluetoothDevice&) = default;
};

// A HID report; used only by the HID-manager channels.
struct ReportReply {
  std::int64_t reportId = 0;
  engine::Bytes data;

  engine::List toList() const;
  static ReportReply fromList(const engine::List& list);

  friend bool operator==(const ReportReply&, const ReportReply&) = default;
};

// An accessory of the external-accessory framework of other platforms.
struct EAAccessory {
  std::int64_t connectionId = 0;
  std::string name;
  std::string manufacturer;
  std::string modelNumber;
  std::string serialNumber;
  std::vector<std::string> protocolStrings;

  engine::List toList() const;
  static EAAccessory fromList(const engine::List& list);

  friend bool operator==(const EAAccessory&, const EAAccessory&) = default;
};

// The value serializer of the application's channel clients: the standard encoding plus the
// custom types DeviceClass (129), DeviceType (130), BluetoothDevice (131), ReportType (132),
// ReportReply (133) and EAAccessory (134). Enumerations are written as a 64-bit integer and read
// from an integer of either width, null reading as absent. Any other tag above the standard ones
// is a decoding failure.
class ChannelCodec final : public engine::ValueSerializer {
 public:
  static constexpr std::uint8_t kDeviceClassTag = 129;
  static constexpr std::uint8_t kDeviceTypeTag = 130;
  static constexpr std::uint8_t kBluetoothDeviceTag = 131;
  static constexpr std::uint8_t kReportTypeTag = 132;
  static constexpr std::uint8_t kReportReplyTag = 133;
  static constexpr std::uint8_t kEAAccessoryTag = 134;

  // The one instance every channel client uses; it holds no state.
  static const ChannelCodec& instance();

  void writeValue(const engine::Value& value, engine::ValueWriter& writer) const override;
  engine::Value readValueOfType(std::uint8_t tag, engine::ValueReader& reader) const override;
};

}  // namespace pellora::kelvaro
