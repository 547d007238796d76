#pragma once

#include <cstdint>
#include <iosfwd>
#include <optional>
#include <string>
#include <utility>
#include <variant>

#include "engine/value.h"
#include "plugin/channels/channel_error.h"
#include "plugin/channels/channel_support.h"

// Records, enumerations, errors and the value serializer of the accessory channel interfaces.
namespace kelvaro {

using ChannelError = internal::ChannelError;
template <typename T>
using ErrorOr = internal::ErrorOr<T>;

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

// A Bluetooth device as it travels between the application and the plug-in.
class BluetoothDevice {
 public:
  // The optional fields are given as pointers; null means absent. Nothing is kept of them.
  BluetoothDevice(const std::string& address, const std::string* name, bool paired,
                  const bool* is_connected_with_hid, std::int64_t rssi,
                  const DeviceClass* device_class, const DeviceType* device_type);
  BluetoothDevice(const BluetoothDevice&) = default;
  BluetoothDevice& operator=(const BluetoothDevice&) = default;

  const std::string& Address() const { return address_; }
  const std::string* Name() const { return name_ ? &*name_ : nullptr; }
  bool Paired() const { return paired_; }
  const bool* IsConnectedWithHid() const {
    return is_connected_with_hid_ ? &*is_connected_with_hid_ : nullptr;
  }
  std::int64_t Rssi() const { return rssi_; }
  const DeviceClass* GetDeviceClass() const { return device_class_ ? &*device_class_ : nullptr; }
  const DeviceType* GetDeviceType() const { return device_type_ ? &*device_type_ : nullptr; }

  // The seven entries it travels as: address, name, paired, isConnectedWithHid, rssi (always a
  // 64-bit integer), deviceClass, deviceType; absent fields are null.
  pellora::engine::List ToList() const;

  // Reads the seven entries. Entry 0 must be a string, entry 2 a bool and entry 4 a 64-bit
  // integer; entries 1, 3, 5 and 6 may be null or of their type. Anything else throws
  // pellora::engine::DecodeError.
  static BluetoothDevice FromList(const pellora::engine::List& list);

  friend bool operator==(const BluetoothDevice&, const BluetoothDevice&) = default;

 private:
  std::string address_;
  std::optional<std::string> name_;
  bool paired_;
  std::optional<bool> is_connected_with_hid_;
  std::int64_t rssi_;
  std::optional<DeviceClass> device_class_;
  std::optional<DeviceType> device_type_;
};

// The value serializer of the accessory interfaces: the standard encoding plus the custom types
// DeviceClass (129) and DeviceType (130), each followed by its value as an integer (written as
// 32 bits, read as either width, null reading as absent), and BluetoothDevice (131), followed by
// its seven-entry list. Unknown tags above the standard ones are reported on `errors` and read as
// null.
class InternalCodecSerializer : public internal::PluginSerializer {
 public:
  static constexpr std::uint8_t kDeviceClassTag = 129;
  static constexpr std::uint8_t kDeviceTypeTag = 130;
  static constexpr std::uint8_t kBluetoothDeviceTag = 131;

  explicit InternalCodecSerializer(std::ostream& errors);

  // The serializer the channels use; it reports on the standard error output.
  static const InternalCodecSerializer& GetInstance();

  void writeValue(const pellora::engine::Value& value,
                  pellora::engine::ValueWriter& writer) const override;
  pellora::engine::Value readValueOfType(std::uint8_t tag,
                                         pellora::engine::ValueReader& reader) const override;
};

}  // namespace kelvaro
