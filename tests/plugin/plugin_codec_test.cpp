// The plug-in's serializers: BluetoothDevice and its enumerations to the byte, how strictly a
// device is read, and unknown tags read as null with a line on the error output.
#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

#include "plugin/channels/accessory_messages.h"
#include "plugin/channels/serial_messages.h"
#include "tests/engine/message_bytes.h"

namespace kelvaro {
namespace {

using pellora::engine::Bytes;
using pellora::engine::CustomValue;
using pellora::engine::DecodeError;
using pellora::engine::List;
using pellora::engine::MessageBytes;
using pellora::engine::Value;

// Encodes values with the serializer and compares the bytes, then decodes bytes back, so the wire
// layout is pinned apart from the round trip. A custom value is a tag byte (129 device class, 130
// device type, 131 device) followed by an ordinary encoded value: an integer for the enumerations,
// a 7-entry list for a device. Malformed content behind a known tag throws DecodeError, while an
// unknown tag gives null and a line on the stream handed to the serializer. The serial channel's
// serializer is checked against the same device bytes.
const std::string kAddress = "AA:BB:CC:DD:EE:FF";

// The first bytes of an encoded device: tag 131, a 7-entry list, the address.
MessageBytes deviceStart() {
  // 12 is the list tag with 7 entries; the second 7 is the string tag and 17 the length of
  // kAddress, so a longer or shorter address needs another length here.
  return MessageBytes{131, 12, 7, 7, 17}.text(kAddress);
}

class PluginCodec : public testing::Test {
 protected:
  // Declared before codec because members are built in order and codec takes this stream in its
  // initializer.
  std::ostringstream errors;
  InternalCodecSerializer codec{errors};
};

TEST_F(PluginCodec, WritesADeviceWithoutNameAsThePluginReportsIt) {
  const std::string noName;
  // A pointer to an empty string is not the same as a null pointer: it is written as 7, 0 (a
  // string of length 0), where null would be the single byte 0.
  const BluetoothDevice device(kAddress, &noName, true, nullptr, 0, nullptr, nullptr);
  const Bytes encoded = codec.encode(Value(CustomValue(device)));
  // Empty name, null HID flag, an 8-byte rssi even for 0, null class and type.
  EXPECT_EQ(encoded, deviceStart().add({7, 0, 1, 0, 4, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}).bytes());
  EXPECT_EQ(codec.decode(encoded), Value(CustomValue(device)));
  EXPECT_TRUE(errors.str().empty());
}

TEST_F(PluginCodec, WritesEveryFieldAndEnumerationsAsThirtyTwoBitIntegers) {
  const std::string name = "D520-BT";
  const bool withHid = false;
  const DeviceClass deviceClass = DeviceClass::imaging;
  const DeviceType deviceType = DeviceType::dual;
  // -60 becomes 0xC4 followed by seven 0xFF: 64-bit two's complement, lowest byte first. The
  // enumerations follow their own tags with integer tag 3 and four bytes, so imaging is 3 and dual
  // is 2.
  const BluetoothDevice device(kAddress, &name, false, &withHid, -60, &deviceClass, &deviceType);
  const Bytes encoded = codec.encode(Value(CustomValue(device)));
  EXPECT_EQ(encoded, deviceStart()
                         .add({7, 7})
                         .text(name)
                         .add({2, 2, 4, 0xC4, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF})
                         .add({129, 3, 3, 0, 0, 0, 130, 3, 2, 0, 0, 0})
                         .bytes());
  EXPECT_EQ(codec.decode(encoded), Value(CustomValue(device)));
  EXPECT_EQ(device.ToList()[4], Value(std::int64_t{-60}));
}

TEST_F(PluginCodec, ReadsEnumerationsOfEitherWidthAndNullAsAbsent) {
  struct Case {
    Bytes message;
    Value expected;
  };
  // Integer tag 3 carries four bytes and tag 4 carries eight; both widths must give the same
  // enumeration. A null behind the tag decodes to a plain null value, not to an enumeration.
  const std::vector<Case> cases = {
      {MessageBytes{129, 3, 10, 0, 0, 0}, CustomValue(DeviceClass::wearable)},
      {MessageBytes{129, 4, 6, 0, 0, 0, 0, 0, 0, 0}, CustomValue(DeviceClass::peripheral)},
      {MessageBytes{130, 4, 1, 0, 0, 0, 0, 0, 0, 0}, CustomValue(DeviceType::le)},
      {MessageBytes{130, 0}, Value()},
  };
  for (const Case& c : cases) EXPECT_EQ(codec.decode(c.message), c.expected);
  // In order: 11, one past wearable (10); -1 as a 64-bit integer; the string "1" where an integer
  // belongs; and a message that ends right after its tag.
  for (const Bytes& bad :
       {Bytes(MessageBytes{129, 3, 11, 0, 0, 0}),
        Bytes(MessageBytes{130, 4, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF}),
        Bytes(MessageBytes{129, 7, 1, '1'}), Bytes(MessageBytes{130})}) {
    EXPECT_THROW(codec.decode(bad), DecodeError);
  }
}

TEST_F(PluginCodec, ReadsDevicesWrittenByTheApplication) {
  // The application writes its enumerations as 64-bit integers.
  const Bytes fromApp =
      deviceStart().add({0, 1, 1, 4, 0, 0, 0, 0, 0, 0, 0, 0}).add({129, 4, 7, 0, 0, 0, 0, 0, 0, 0,
                                                                   130, 4, 0, 0, 0, 0, 0, 0, 0, 0});
  // The entries after the address are a null name, paired, HID true, a 64-bit rssi of 0, class 7
  // (phone) and type 0 (classic).
  const Value decoded = codec.decode(fromApp);
  const auto* device = decoded.customIf<BluetoothDevice>();
  ASSERT_NE(device, nullptr);
  EXPECT_EQ(device->Address(), kAddress);
  EXPECT_EQ(device->Name(), nullptr);
  ASSERT_NE(device->IsConnectedWithHid(), nullptr);
  EXPECT_TRUE(*device->IsConnectedWithHid());
  EXPECT_EQ(*device->GetDeviceClass(), DeviceClass::phone);
  EXPECT_EQ(*device->GetDeviceType(), DeviceType::classic);
}

TEST_F(PluginCodec, RefusesDevicesThatBreakTheEntryRules) {
  const List good = BluetoothDevice(kAddress, nullptr, true, nullptr, 5, nullptr, nullptr).ToList();
  // Each call changes one entry of a fresh copy of the good list, so a refusal can be put down to
  // that entry alone.
  const auto with = [&](std::size_t index, Value entry) {
    List list = good;
    list[index] = std::move(entry);
    return list;
  };
  struct Case {
    const char* what;
    Value entries;
  };
  // The rssi must be 64-bit even when the value fits in 32 bits, unlike the enumerations, which
  // are read in either width. An enumeration entry must also carry its own tag: a bare integer, or
  // a class in the type's place, is refused.
  const std::vector<Case> cases = {
      {"null address", with(0, Value())},
      {"name not a string", with(1, Value(std::int32_t{1}))},
      {"null paired", with(2, Value())},
      {"HID flag not a bool", with(3, Value("yes"))},
      {"32-bit rssi", with(4, Value(std::int32_t{5}))},
      {"null rssi", with(4, Value())},
      {"class as a plain integer", with(5, Value(std::int64_t{1}))},
      {"type given as a class", with(6, Value(CustomValue(DeviceClass::toy)))},
      {"six entries", List(good.begin(), good.end() - 1)},
      {"eight entries",
       [&] {
         List list = good;
         list.emplace_back();
         return list;
       }()},
      {"not a list", Value("AA")},
  };
  for (const Case& c : cases) {
    // The message is put together by hand, tag first and then the encoded entries, because a
    // BluetoothDevice object always yields a list of the right shape.
    Bytes message{InternalCodecSerializer::kBluetoothDeviceTag};
    const Bytes entries = codec.encode(c.entries);
    message.insert(message.end(), entries.begin(), entries.end());
    EXPECT_THROW(codec.decode(message), DecodeError) << c.what;
  }
}

TEST_F(PluginCodec, UnknownTagsReadAsNullWithALineOnTheErrorOutput) {
  // Tag 200 is read as null on its own; the next value follows right after it.
  EXPECT_EQ(codec.decode(MessageBytes{12, 2, 200, 3, 1, 0, 0, 0}),
            Value(List{Value(), Value(std::int32_t{1})}));
  // Bytes are counted from 0: 12 is byte 0, the count 2 is byte 1, and 200 is byte 2.
  EXPECT_EQ(errors.str(), "Unknown value type 200 at byte 2 of a channel message, read as null\n");
  // Emptied so that the last check sees only what the second message writes.
  errors.str("");
  EXPECT_EQ(codec.decode(MessageBytes{15}), Value());
  EXPECT_FALSE(errors.str().empty());
}

TEST(SerialCodec, KnowsNoCustomTypes) {
  std::ostringstream errors;
  const kelvaro_serial::InternalCodecSerializer codec(errors);
  // The accessory serializer writes the device here; the serial one under test has no tag 131.
  const Bytes device = InternalCodecSerializer(errors).encode(
      CustomValue(BluetoothDevice(kAddress, nullptr, false, nullptr, 0, nullptr, nullptr)));
  errors.str("");
  EXPECT_EQ(codec.decode(device), Value()) << "the device's list is left unread";
  EXPECT_EQ(errors.str(), "Unknown value type 131 at byte 0 of a channel message, read as null\n");
  // Writing is stricter than reading: an unsupported custom type throws instead of turning into
  // null.
  EXPECT_THROW(codec.encode(CustomValue(DeviceClass::toy)), std::invalid_argument);
  // The standard types still work: 7, 1, 'a' is a one-letter string and 8, 1, 9 is a byte array
  // holding 9.
  EXPECT_EQ(codec.decode(MessageBytes{12, 2, 7, 1, 'a', 8, 1, 9}),
            Value(List{Value("a"), Value(Bytes{9})}));
}

}  // namespace
}  // namespace kelvaro
