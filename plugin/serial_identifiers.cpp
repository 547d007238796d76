/*
 * Turns identifiers the application sends as text into the system's values, a Guid or an integer
 * address, and answers text that does not fit with a ChannelError quoting it.
 */
#include "plugin/serial_identifiers.h"

#include <array>
#include <cstdio>

namespace kelvaro {

using kelvaro_serial::ChannelError;

namespace {

int HexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

}  // namespace

kelvaro_serial::ErrorOr<os::Guid> ParseServiceUuid(const std::string& service_uuid) {
  std::array<std::uint8_t, 16> bytes{};
  std::size_t digits = 0;
  for (const char c : service_uuid) {
    const int digit = HexDigit(c);
    // Other characters are skipped wherever they stand, so hyphens and braces do not matter.
    if (digit < 0) continue;
    // A 33rd digit would land past the 16 bytes; 33 marks the text as too long for the check
    // below.
    if (digits == 32) {
      digits = 33;
      break;
    }
    // The high digit comes first: "1a" makes the byte 0x01, then 0x1a.
    bytes[digits / 2] = static_cast<std::uint8_t>(bytes[digits / 2] << 4 | digit);
    ++digits;
  }
  if (digits != 32) return ChannelError("InvalidUUID", "Invalid UUID: " + service_uuid);
  os::Guid guid;
  guid.data1 = static_cast<std::uint32_t>(bytes[0]) << 24 |
               static_cast<std::uint32_t>(bytes[1]) << 16 |
               static_cast<std::uint32_t>(bytes[2]) << 8 | bytes[3];
  guid.data2 = static_cast<std::uint16_t>(bytes[4] << 8 | bytes[5]);
  guid.data3 = static_cast<std::uint16_t>(bytes[6] << 8 | bytes[7]);
  for (std::size_t i = 0; i < 8; ++i) guid.data4[i] = bytes[8 + i];
  return guid;
}

kelvaro_serial::ErrorOr<os::BluetoothAddress> ParseDeviceAddress(const std::string& device_id) {
  // The C library's reading of the pattern, field widths and all, so that every text the
  // application has ever sent keeps its meaning.
  unsigned char fields[6];
  // Fields may have one digit, and text after the sixth is ignored: "1:2:3:4:5:6" reads as
  // 0x010203040506.
  const int read =
      std::sscanf(device_id.c_str(), "%02hhx:%02hhx:%02hhx:%02hhx:%02hhx:%02hhx", &fields[0],
                  &fields[1], &fields[2], &fields[3], &fields[4], &fields[5]);
  if (read != 6) return ChannelError("InvalidAddress", "Invalid device address: " + device_id);
  os::BluetoothAddress address = 0;
  // The first field ends up as the highest of the six bytes.
  for (const unsigned char field : fields) address = address << 8 | field;
  return address;
}

}  // namespace kelvaro
