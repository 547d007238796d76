// The application's side of the channels: its codec, how it reads the plug-in's replies and how
// it answers the plug-in's calls.
#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <vector>

#include "async/virtual_loop.h"
#include "engine/binary_messenger.h"
#include "kelvaro/src/channels/channel_messages.h"
#include "kelvaro/src/channels/channel_support.h"
#include "kelvaro/src/channels/platform_error.h"
#include "kelvaro/src/channels/serial_channels.h"
#include "tests/engine/message_bytes.h"

namespace pellora::kelvaro {
namespace {

using engine::Bytes;
using engine::CustomValue;
using engine::List;
using engine::MessageBytes;
using engine::Value;

// Checks the application's half of the channels at byte level, without the plug-in's own code. The
// codec tests compare hand-written bytes with typed values, the reply tests hand encoded replies
// straight to readPlatformReply, and the callback tests send requests through a BinaryMessenger to
// a receiver and look at what comes back. The single codec instance returned here builds and reads
// most of these messages. The callback tests need the receiver registered before a request is
// sent, and the loop run before the answer is read.
const ChannelCodec& codec() {
  return ChannelCodec::instance();
}

TEST(AppCodec, WritesEnumerationsAsSixtyFourBitIntegers) {
  BluetoothDevice device;
  device.address = "A";
  device.name = "N";
  device.paired = true;
  device.rssi = 1;
  device.deviceClass = DeviceClass::imaging;
  device.deviceType = DeviceType::unknown;
  // isConnectedWithHid was left unset, so it appears as the 0 after the 1 that stands for paired.
  // The rssi of 1 takes eight bytes, lowest first. Each enumeration has a type byte of its own
  // followed by an eight-byte integer: imaging becomes 129, then 4, then the value 3. Comparing
  // the whole message also pins the order of the fields, which carry no names on the wire.
  const Bytes encoded = codec().encode(CustomValue(device));
  EXPECT_EQ(encoded, MessageBytes({131, 12, 7, 7, 1, 'A', 7, 1, 'N', 1, 0})
                         .add({4, 1, 0, 0, 0, 0, 0, 0, 0})
                         .add({129, 4, 3, 0, 0, 0, 0, 0, 0, 0})
                         .add({130, 4, 3, 0, 0, 0, 0, 0, 0, 0})
                         .bytes());
  EXPECT_EQ(codec().decode(encoded), Value(CustomValue(device)));
  EXPECT_EQ(codec().encode(CustomValue(ReportType::feature)),
            MessageBytes({132, 4, 2, 0, 0, 0, 0, 0, 0, 0}).bytes());
}

TEST(AppCodec, ReadsThePluginsDevicesWithAnyIntegerWidth) {
  // As the plug-in writes a device without a name: empty name, nulls, 8-byte rssi.
  const Bytes fromPlugin =
      MessageBytes({131, 12, 7, 7, 2, 'A', 'B', 7, 0, 1, 0, 4, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0});
  const Value decoded = codec().decode(fromPlugin);
  const auto* device = decoded.customIf<BluetoothDevice>();
  ASSERT_NE(device, nullptr);
  // The empty name has to stay an empty string: nullopt would mean that no name was sent, and the
  // comparison tells the two apart.
  EXPECT_EQ(*device, (BluetoothDevice{"AB", std::string(), true, std::nullopt, 0, std::nullopt,
                                      std::nullopt}));
  // A 32-bit rssi and 32-bit enumerations are read as well.
  const Bytes narrow = MessageBytes({131, 12, 7, 7, 1, 'C', 0, 2, 2, 3, 0xF6, 0xFF, 0xFF, 0xFF})
                           .add({129, 3, 10, 0, 0, 0, 130, 3, 1, 0, 0, 0});
  const Value decodedNarrow = codec().decode(narrow);
  const auto* second = decodedNarrow.customIf<BluetoothDevice>();
  ASSERT_NE(second, nullptr);
  // The bytes F6 FF FF FF, lowest first, make 0xFFFFFFF6, which is -10 only if the 32-bit value is
  // read as signed.
  EXPECT_EQ(second->rssi, -10);
  EXPECT_EQ(second->isConnectedWithHid, false);
  EXPECT_EQ(second->deviceClass, DeviceClass::wearable);
  EXPECT_EQ(second->deviceType, DeviceType::le);
}

TEST(AppCodec, RefusesWhatItCannotRead) {
  // Each message departs from a readable one: a device with six fields instead of seven, a device
  // whose address is null, a device class of 11 where 10 is still accepted above, and a type byte
  // of 200. The last puts the unreadable value inside a list, so the refusal must come out of
  // nested values too.
  for (const Bytes& bad : {Bytes(MessageBytes{131, 12, 6, 7, 1, 'A', 0, 1, 0, 3, 0, 0, 0, 0, 0}),
                           Bytes(MessageBytes{131, 12, 7, 0, 0, 1, 0, 3, 0, 0, 0, 0, 0, 0}),
                           Bytes(MessageBytes{129, 3, 11, 0, 0, 0}), Bytes(MessageBytes{200}),
                           Bytes(MessageBytes{12, 1, 135, 0})}) {
    EXPECT_THROW(codec().decode(bad), engine::DecodeError) << describe(Value(bad));
  }
}

TEST(AppCodec, OtherPlatformRecordsRoundTrip) {
  const ReportReply report{3, {1, 2}};
  const EAAccessory accessory{7, "Printer", "Maker", "M1", "S1", {"com.maker.p"}};
  // Both records sit in one list, so a record that read too few or too many bytes would also spoil
  // what follows it.
  const Value value = List{Value(CustomValue(report)), Value(CustomValue(accessory))};
  EXPECT_EQ(codec().decode(codec().encode(value)), value);
}

constexpr const char* kChannel =
    "pellora.channel.kelvaro.AccessoryPlatformChannel.getPairedDevices";

struct ReplyFailure {
  std::string code;
  std::string message;
  Value details;
};

// Turns the outcome into a value that can be compared field by field. Only PlatformError is
// caught; another exception passes through and fails the calling test. A reply that is accepted
// gives the code "no failure", which matches no expected case.
ReplyFailure failureOf(const Bytes& reply, bool resultRequired) {
  try {
    readPlatformReply(codec(), kChannel, reply, resultRequired);
  } catch (const PlatformError& error) {
    return {error.code(), error.message(), error.details()};
  }
  return {"no failure", "", Value()};
}

TEST(PlatformReplies, ResultsAndTheirShapes) {
  EXPECT_EQ(readPlatformReply(codec(), kChannel, codec().encode(List{true}), false), Value(true));
  // When no result is required, a list holding null and an empty list both read as null. With a
  // required result the same two replies are failures, as the next test shows.
  EXPECT_EQ(readPlatformReply(codec(), kChannel, codec().encode(List{Value()}), false), Value());
  EXPECT_EQ(readPlatformReply(codec(), kChannel, codec().encode(List{}), false), Value());
  // The outer list is the envelope and the inner one the result, so an empty inner list counts as
  // a result and satisfies the requirement.
  EXPECT_EQ(readPlatformReply(codec(), kChannel, codec().encode(List{Value(List{})}), true),
            Value(List{}));
}

TEST(PlatformReplies, FailuresAndTheirShapes) {
  const std::string noAnswer =
      "Unable to establish connection on channel: \"" + std::string(kChannel) + "\".";
  struct Case {
    const char* what;
    Bytes reply;
    bool resultRequired;
    std::string code;
    std::string message;
    Value details;
  };
  // The number of entries decides how a reply is read. None or one is a result, which fails only
  // if it is required and absent. Two or three are an error made of code, message and optional
  // details, where a null message becomes an empty string. An empty reply and an encoded null both
  // count as nobody having answered.
  const std::vector<Case> cases = {
      {"empty reply", Bytes{}, false, "channel-error", noAnswer, Value()},
      {"null", codec().encode(Value()), false, "channel-error", noAnswer, Value()},
      {"error with details",
       codec().encode(List{Value("-2147023728"), Value("Element not found."), Value("d")}), false,
       "-2147023728", "Element not found.", Value("d")},
      {"error without details", codec().encode(List{Value("NotFound"), Value()}), false, "NotFound",
       "", Value()},
      {"null for a required result", codec().encode(List{Value()}), true, "null-error",
       "Host platform returned null value for non-null return value.", Value()},
      {"no result for a required one", codec().encode(List{}), true, "null-error",
       "Host platform returned null value for non-null return value.", Value()},
  };
  for (const Case& c : cases) {
    const ReplyFailure failure = failureOf(c.reply, c.resultRequired);
    EXPECT_EQ(failure.code, c.code) << c.what;
    EXPECT_EQ(failure.message, c.message) << c.what;
    EXPECT_EQ(failure.details, c.details) << c.what;
  }
  // Replies that do not have the agreed shape are a DecodeError and not a PlatformError, so
  // failureOf cannot be used here: a bare string, a list cut off before its one entry, and an
  // error whose code is null.
  EXPECT_THROW(readPlatformReply(codec(), kChannel, codec().encode(Value("x")), false),
               engine::DecodeError);
  EXPECT_THROW(readPlatformReply(codec(), kChannel, MessageBytes{12, 1}, false),
               engine::DecodeError);
  EXPECT_THROW(
      readPlatformReply(codec(), kChannel, codec().encode(List{Value(), Value("m")}), false),
      engine::DecodeError)
      << "an error without a code";
}

// A serial receiver that fails on request.
class Receiver final : public BluetoothSerialCallbackChannel {
 public:
  std::vector<std::string> events;
  bool failPlatform = false;
  bool failPlain = false;

  void onConnectionStateChanged(const std::string& deviceId, bool connected) override {
    events.push_back(deviceId + (connected ? " connected" : " disconnected"));
  }
  void onData(const std::string& deviceId, const Bytes& data) override {
    // Both failures come before the event is recorded, so a failed call leaves events unchanged.
    // If both flags are set, the PlatformError wins.
    if (failPlatform) throw PlatformError("busy", "try later", Value(std::int32_t{1}));
    if (failPlain) throw std::runtime_error("broken");
    events.push_back(deviceId + " " + std::to_string(data.size()) + " bytes");
  }
};

// Registers the receiver before each test. The messenger is built from the loop, so the loop must
// stay declared before it.
class CallbackAnswers : public testing::Test {
 protected:
  CallbackAnswers() { BluetoothSerialCallbackChannel::setUp(messenger, &receiver); }

  Value deliver(const std::string& method, const Bytes& request) {
    // Starts with a text no handler sends, so a reply that never came cannot pass for a null or an
    // empty list.
    Value answer("no answer");
    messenger.send("pellora.channel.kelvaro.BluetoothSerialCallbackChannel." + method, request,
                   [&answer](const Bytes& reply) { answer = codec().decode(reply); });
    // The reply callback writes to a local variable by reference, so the loop has to run before
    // this method returns.
    loop.runUntilIdle();
    return answer;
  }

  VirtualLoop loop;
  engine::BinaryMessenger messenger{loop};
  Receiver receiver;
};

TEST_F(CallbackAnswers, RunsTheHandlerAndAnswersAnEmptyList) {
  EXPECT_EQ(deliver("onData", codec().encode(List{Value("AA"), Value(Bytes{1, 2, 3})})),
            Value(List{}));
  EXPECT_EQ(deliver("onConnectionStateChanged", codec().encode(List{Value("AA"), Value(false)})),
            Value(List{}));
  EXPECT_EQ(receiver.events, (std::vector<std::string>{"AA 3 bytes", "AA disconnected"}));
}

TEST_F(CallbackAnswers, FailuresAreAnsweredAsThreeEntries) {
  const Bytes request = codec().encode(List{Value("AA"), Value(Bytes{1})});
  receiver.failPlatform = true;
  EXPECT_EQ(deliver("onData", request),
            Value(List{Value("busy"), Value("try later"), Value(std::int32_t{1})}));
  // Must be reset, because the receiver tests this flag first and would go on answering "busy".
  receiver.failPlatform = false;
  receiver.failPlain = true;
  EXPECT_EQ(deliver("onData", request), Value(List{Value("error"), Value("broken"), Value()}));
  // failPlain is still set, yet the answer names the null argument and not "broken": the arguments
  // are checked before the receiver is called.
  EXPECT_EQ(deliver("onData", codec().encode(List{Value(), Value(Bytes{1})})),
            Value(List{Value("error"), Value("device_id_arg unexpectedly null."), Value()}));
  // The list announces two entries but breaks off inside the first. Only the code is compared, as
  // the message is the decoder's own text.
  EXPECT_EQ(deliver("onData", MessageBytes{12, 2, 7}).get<List>()[0], Value("error"));
  EXPECT_TRUE(receiver.events.empty());
}

TEST_F(CallbackAnswers, SetUpWithoutReceiverRemovesTheHandlers) {
  BluetoothSerialCallbackChannel::setUp(messenger, nullptr);
  EXPECT_FALSE(
      messenger.hasHandler("pellora.channel.kelvaro.BluetoothSerialCallbackChannel.onData"));
  // Starts non-empty so that the empty reply is seen to have arrived. It is kept as raw bytes
  // because it holds no encoded value, which is why deliver() is not used.
  Bytes raw = {1};
  messenger.send("pellora.channel.kelvaro.BluetoothSerialCallbackChannel.onData", {},
                 [&raw](const Bytes& reply) { raw = reply; });
  loop.runUntilIdle();
  EXPECT_TRUE(raw.empty());
}

}  // namespace
}  // namespace pellora::kelvaro
