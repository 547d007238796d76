// Reading the service identifier and the device address of a connect request.
#include "plugin/serial_identifiers.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "plugin/os/bluetooth.h"

namespace {

using kelvaro::ParseDeviceAddress;
using kelvaro::ParseServiceUuid;
using kelvaro::os::kSerialPortService;

// Feeds the two parsers texts in many spellings and checks either the parsed value or the error's
// code and message. Service identifiers are judged by their 32 hex digits, with braces, dashes and
// spaces passed over wherever the cases put them. Addresses are read field by field from the left
// and need six hex fields. An error message quotes the input unchanged.
TEST(ServiceUuid, EverySpellingOfTheSerialPortServiceReadsTheSame) {
  for (const std::string text :
       {"00001101-0000-1000-8000-00805F9B34FB", "{00001101-0000-1000-8000-00805F9B34FB}",
        "0000110100001000800000805f9b34fb", " 00001101 0000 1000 8000 00805F9B34FB ",
        "{0000-1101-0000-1000-8000-0080-5F9B-34FB}"}) {
    SCOPED_TRACE(text);
    const auto guid = ParseServiceUuid(text);
    ASSERT_FALSE(guid.HasError()) << guid.Error().Message();
    EXPECT_TRUE(guid.Value() == kSerialPortService);
  }
  // All sixteen bytes differ here, so a swapped byte would show; the serial port identifier, with
  // its repeated zeros, could hide one. Printing gives upper case and 8-4-4-4-12 groups.
  const auto other = ParseServiceUuid("0123456789abcdefFEDCBA9876543210");
  ASSERT_FALSE(other.HasError());
  EXPECT_EQ(kelvaro::os::ToString(other.Value()), "01234567-89AB-CDEF-FEDC-BA9876543210");
}

TEST(ServiceUuid, AnythingButExactly32HexDigitsIsInvalid) {
  // The second text has 31 digits, the third 33, and the fourth has the right length but contains
  // a G.
  for (const std::string text :
       {"", "00001101-0000-1000-8000-00805F9B34F", "00001101-0000-1000-8000-00805F9B34FB0",
        "00001101-0000-1000-8000-00805G9B34FB", "serial port"}) {
    SCOPED_TRACE(text);
    const auto guid = ParseServiceUuid(text);
    ASSERT_TRUE(guid.HasError());
    EXPECT_EQ(guid.Error().Code(), "InvalidUUID");
    EXPECT_EQ(guid.Error().Message(), "Invalid UUID: " + text);
  }
}

TEST(DeviceAddress, SixColonSeparatedFieldsFirstMostSignificant) {
  struct Case {
    std::string text;
    std::uint64_t address;
  };
  // A field may be a single digit: "1:2:3:4:5:6" gives one byte per field, 0x010203040506, not
  // 0x123456.
  for (const Case& c : std::vector<Case>{{"DC:0D:30:A1:B2:C3", 0xDC0D30A1B2C3},
                                         {"dc:0d:30:a1:b2:c3", 0xDC0D30A1B2C3},
                                         {"00:00:00:00:00:01", 1},
                                         {"1:2:3:4:5:6", 0x010203040506},
                                         // Read as the C library reads the pattern: what
                                         // follows the sixth field is not looked at.
                                         {"DC:0D:30:A1:B2:C3:44", 0xDC0D30A1B2C3}}) {
    SCOPED_TRACE(c.text);
    const auto address = ParseDeviceAddress(c.text);
    ASSERT_FALSE(address.HasError());
    EXPECT_EQ(address.Value(), c.address);
  }
}

TEST(DeviceAddress, FewerThanSixFieldsIsInvalid) {
  // Dashes do not separate fields, and twelve digits without colons do not count as six fields. A
  // sixth field that is empty or not hex is as bad as a missing one.
  for (const std::string text : {"DC:0D:30:A1:B2", "", "DC-0D-30-A1-B2-C3",
                                 "DC:0D:30:A1:B2:", "DC:0D:30:A1:B2:ZZ", "DC0D30A1B2C3"}) {
    SCOPED_TRACE(text);
    const auto address = ParseDeviceAddress(text);
    ASSERT_TRUE(address.HasError());
    EXPECT_EQ(address.Error().Code(), "InvalidAddress");
    EXPECT_EQ(address.Error().Message(), "Invalid device address: " + text);
  }
}

}  // namespace
