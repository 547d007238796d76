// The plug-in's platform channel handlers: argument checks, the reply shapes, completions that
// answer later and exactly once, and removal of the handlers.
#include <gtest/gtest.h>

#include <functional>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "async/virtual_loop.h"
#include "engine/binary_messenger.h"
#include "plugin/channels/accessory_channels.h"
#include "plugin/channels/serial_channels.h"
#include "tests/engine/message_bytes.h"

namespace {

using namespace std::chrono_literals;
using pellora::VirtualLoop;
using pellora::engine::BinaryMessenger;
using pellora::engine::Bytes;
using pellora::engine::CustomValue;
using pellora::engine::List;
using pellora::engine::MessageBytes;
using pellora::engine::Value;

// Every channel name starts with this; the tests write only the part after it, such as
// "AccessoryPlatformChannel.pair".
const std::string kPrefix = "pellora.channel.kelvaro.";

// An accessory implementation whose outcomes the test sets and whose calls it records.
class FakeAccessories final : public kelvaro::AccessoryPlatformChannel {
 public:
  std::vector<std::string> calls;
  // While set, both StartScan and GetPairedDevices answer with it.
  std::optional<kelvaro::ChannelError> scanError;
  bool scanning = false;
  std::vector<kelvaro::BluetoothDevice> paired;
  // Decides how and when Pair completes. A test must set it before a valid pair request, since
  // calling an empty std::function throws.
  std::function<void(std::function<void(kelvaro::ErrorOr<bool>)>)> onPair;
  std::function<void(std::optional<kelvaro::ChannelError>)> pickerDone;

  // Keeps the completion and does not call it, so the request stays unanswered until the test
  // calls pickerDone.
  void ShowBluetoothAccessoryPicker(
      const List& with_names,
      std::function<void(std::optional<kelvaro::ChannelError>)> result) override {
    calls.push_back("picker " + std::to_string(with_names.size()));
    pickerDone = std::move(result);
  }
  std::optional<kelvaro::ChannelError> StartScan() override {
    calls.push_back("startScan");
    // A scan that fails to start leaves scanning as it was, so IsScanning reports only scans that
    // began.
    if (!scanError) scanning = true;
    return scanError;
  }
  // Throws on every call, to show that the channel turns an exception into a reply.
  std::optional<kelvaro::ChannelError> StopScan() override {
    calls.push_back("stopScan");
    throw std::runtime_error("watcher gone");
  }
  kelvaro::ErrorOr<bool> IsScanning() override { return scanning; }
  kelvaro::ErrorOr<std::vector<kelvaro::BluetoothDevice>> GetPairedDevices() override {
    if (scanError) return *scanError;
    return paired;
  }
  void Pair(const std::string& address,
            std::function<void(kelvaro::ErrorOr<bool>)> result) override {
    calls.push_back("pair " + address);
    onPair(std::move(result));
  }
  // Completes before it returns, unlike the picker, so both ways of answering are covered.
  void Unpair(const std::string& address,
              std::function<void(std::optional<kelvaro::ChannelError>)> result) override {
    calls.push_back("unpair " + address);
    result(std::nullopt);
  }
};

class FakeSerial final : public kelvaro_serial::BluetoothSerialPlatformChannel {
 public:
  std::vector<std::string> calls;

  void Connect(const std::string& device_id, const std::string& service_uuid,
               std::function<void(std::optional<kelvaro_serial::ChannelError>)> result) override {
    calls.push_back("connect " + device_id + " " + service_uuid);
    result(std::nullopt);
  }
  // Always fails, and with details, "x": a reply can then show that the third entry carries them.
  void Disconnect(
      const std::string& device_id,
      std::function<void(std::optional<kelvaro_serial::ChannelError>)> result) override {
    calls.push_back("disconnect " + device_id);
    result(kelvaro_serial::ChannelError("NotFound", "no connection", Value("x")));
  }
  void Send(const std::string& device_id, const std::vector<std::uint8_t>& data,
            std::function<void(std::optional<kelvaro_serial::ChannelError>)> result) override {
    calls.push_back("send " + device_id + " " + std::to_string(data.size()));
    result(std::nullopt);
  }
};

class PlatformChannels : public testing::Test {
 protected:
  // Registers both sets of handlers on one messenger, so each test can also check that the other
  // implementation was left alone.
  PlatformChannels() {
    kelvaro::AccessoryPlatformChannel::SetUp(messenger, &accessories);
    kelvaro_serial::BluetoothSerialPlatformChannel::SetUp(messenger, &serial);
  }

  // Sends an encoded request and returns the decoded reply, which must arrive at once.
  Value call(const std::string& channel, const Value& request) {
    // The accessory codec encodes the serial requests as well; their arguments are plain strings,
    // byte lists and nulls.
    return callRaw(channel, kelvaro::AccessoryPlatformChannel::GetCodec().encode(request));
  }
  // Clears replies, sends, runs the loop and then counts. Anything but exactly one reply is a
  // failure, so a lost answer and a doubled one are both caught. The request goes out as given,
  // which lets a test send broken bytes.
  Value callRaw(const std::string& channel, const Bytes& request) {
    replies.clear();
    messenger.send(kPrefix + channel, request,
                   [this](const Bytes& reply) { replies.push_back(reply); });
    loop.runUntilIdle();
    if (replies.size() != 1) {
      // ADD_FAILURE and not an assertion, because a fatal assertion needs a function returning
      // void. The text returned below keeps replies[0] from being read when there is none.
      ADD_FAILURE() << channel << " got " << replies.size() << " replies";
      return Value("no single reply");
    }
    return kelvaro::AccessoryPlatformChannel::GetCodec().decode(replies[0]);
  }

  // The reply for a failure that has only a text: the text stands first, where a ChannelError has
  // its code, followed by "Error" and a null. "watcher gone" becomes ["watcher gone", "Error",
  // null].
  static Value failure(const std::string& text) {
    return List{Value(text), Value("Error"), Value()};
  }

  // Must be declared before the messenger, which is built on it: members are constructed in the
  // order of their declaration.
  VirtualLoop loop;
  BinaryMessenger messenger{loop};
  FakeAccessories accessories;
  FakeSerial serial;
  std::vector<Bytes> replies;
};

TEST_F(PlatformChannels, NullArgumentsAreAnsweredWithTheirFixedTexts) {
  struct Case {
    const char* channel;
    List request;
    const char* text;
  };
  // Where two arguments are due, one case has both null and another only the second. With both
  // null the text names device_id, so the first argument is checked first.
  const std::vector<Case> cases = {
      {"AccessoryPlatformChannel.showBluetoothAccessoryPicker",
       {Value()},
       "with_names_arg unexpectedly null."},
      {"AccessoryPlatformChannel.pair", {Value()}, "address_arg unexpectedly null."},
      {"AccessoryPlatformChannel.unpair", {Value()}, "address_arg unexpectedly null."},
      {"BluetoothSerialPlatformChannel.connect",
       {Value(), Value()},
       "device_id_arg unexpectedly null."},
      {"BluetoothSerialPlatformChannel.connect",
       {Value("id"), Value()},
       "service_uuid_arg unexpectedly null."},
      {"BluetoothSerialPlatformChannel.disconnect", {Value()}, "device_id_arg unexpectedly null."},
      {"BluetoothSerialPlatformChannel.send",
       {Value(), Value()},
       "device_id_arg unexpectedly null."},
      {"BluetoothSerialPlatformChannel.send",
       {Value("id"), Value()},
       "data_arg unexpectedly null."},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(call(c.channel, c.request), Value(failure(c.text))) << c.channel;
  }
  // A null argument is answered by the channel itself and never reaches an operation.
  EXPECT_TRUE(accessories.calls.empty());
  EXPECT_TRUE(serial.calls.empty());
}

TEST_F(PlatformChannels, MissingOrMistypedArgumentsFailWithoutCallingTheOperation) {
  // The request is a Value and not a List here, because some cases send no list at all.
  struct Case {
    const char* channel;
    Value request;
  };
  // Covers a list that is too short or empty, an entry of the wrong type, and a null or a string
  // in place of the list.
  const std::vector<Case> cases = {
      {"BluetoothSerialPlatformChannel.connect", List{Value("id")}},
      {"BluetoothSerialPlatformChannel.connect", List{Value(std::int32_t{5}), Value("uuid")}},
      {"BluetoothSerialPlatformChannel.connect", Value()},
      {"BluetoothSerialPlatformChannel.send", List{Value("id"), Value("text, not bytes")}},
      {"BluetoothSerialPlatformChannel.disconnect", List{}},
      {"AccessoryPlatformChannel.pair", Value("address")},
      {"AccessoryPlatformChannel.showBluetoothAccessoryPicker", List{Value("names")}},
  };
  for (const Case& c : cases) {
    // Kept in a variable because reply below refers into it; a reference into the temporary
    // returned by call would dangle.
    const Value replied = call(c.channel, c.request);
    const List& reply = replied.get<List>();
    ASSERT_EQ(reply.size(), 3u) << c.channel;
    // Only asks for some text, since the wording differs from case to case; one exact text is
    // checked after the loop.
    EXPECT_FALSE(reply[0].get<std::string>().empty());
    EXPECT_EQ(reply[1], Value("Error"));
    EXPECT_EQ(reply[2], Value());
  }
  // Positions count from 0: the list holds only "id", so the second argument is missing at
  // position 1.
  EXPECT_EQ(call("BluetoothSerialPlatformChannel.connect", List{Value("id")}).get<List>()[0],
            Value("Missing argument service_uuid at position 1."));
  EXPECT_TRUE(accessories.calls.empty());
  EXPECT_TRUE(serial.calls.empty());
}

TEST_F(PlatformChannels, AMalformedMessageIsAnsweredWithTheDecodingFailure) {
  const Value replied =
      callRaw("BluetoothSerialPlatformChannel.send", MessageBytes{12, 2, 7, 2, 'i', 'd', 8, 255});
  const List& reply = replied.get<List>();
  ASSERT_EQ(reply.size(), 3u);
  // The message is eight bytes long and breaks off there, and the text has to name that place. The
  // rest of the wording is left open, so only this part is searched for.
  EXPECT_NE(reply[0].get<std::string>().find("message ends at byte 8"), std::string::npos)
      << describe(replied);
  EXPECT_EQ(reply[1], Value("Error"));
  // A request that cannot be decoded is answered like other failures and does not reach Send.
  EXPECT_TRUE(serial.calls.empty());
}

TEST_F(PlatformChannels, ImmediateOperationsAnswerInTheirShapes) {
  // A result comes back as a list with one entry. An operation without a result answers a list
  // holding a single null, as startScan does next.
  EXPECT_EQ(call("AccessoryPlatformChannel.isScanning", Value()), Value(List{false}));
  EXPECT_EQ(call("AccessoryPlatformChannel.startScan", Value()), Value(List{Value()}));
  EXPECT_EQ(call("AccessoryPlatformChannel.isScanning", Value()), Value(List{true}));
  // A failure thrown by the operation becomes a plain-text failure.
  EXPECT_EQ(call("AccessoryPlatformChannel.stopScan", Value()), Value(failure("watcher gone")));
  // A ChannelError keeps its own code and message in the first two entries, unlike a thrown
  // exception, whose text comes first with "Error" after it. It was made without details, so the
  // third entry is null.
  accessories.scanError = kelvaro::ChannelError("-2147023728", "Element not found.");
  EXPECT_EQ(call("AccessoryPlatformChannel.startScan", Value()),
            Value(List{Value("-2147023728"), Value("Element not found."), Value()}));
  // Methods without arguments do not look at the request.
  EXPECT_TRUE(call("AccessoryPlatformChannel.getPairedDevices", Value("ignored")).is<List>());
}

TEST_F(PlatformChannels, PairedDevicesAreOneListOfDevicesInTheReply) {
  // Passed by pointer, so the first device has an empty text where the second, given a null
  // pointer, has none: both forms go through the codec.
  const std::string empty;
  accessories.paired = {
      kelvaro::BluetoothDevice("00:11:22:33:44:55", &empty, true, nullptr, 0, nullptr, nullptr),
      kelvaro::BluetoothDevice("66:77:88:99:AA:BB", nullptr, true, nullptr, -40, nullptr, nullptr)};
  const Value devices =
      List{Value(CustomValue(accessories.paired[0])), Value(CustomValue(accessories.paired[1]))};
  // The devices form one value inside the reply's list. Spread out over the reply, two devices
  // would give two entries and could not be told from other reply shapes.
  EXPECT_EQ(call("AccessoryPlatformChannel.getPairedDevices", Value()), Value(List{devices}));

  // On the wire: a one-entry list holding a two-entry list of devices.
  const Bytes firstDevice = MessageBytes{131, 12, 7, 7, 17}
                                .text("00:11:22:33:44:55")
                                .add({7, 0, 1, 0, 4, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0});
  // The reply examined here is still the one from the call above, since replies is cleared only
  // when the next call starts.
  ASSERT_EQ(replies.size(), 1u);
  const Bytes& reply = replies[0];
  // Makes sure that the ranges below stay inside the reply; iterators past its end would be
  // undefined behaviour.
  ASSERT_GT(reply.size(), 4 + firstDevice.size());
  EXPECT_EQ(Bytes(reply.begin(), reply.begin() + 4), (Bytes{12, 1, 12, 2}));
  EXPECT_EQ(Bytes(reply.begin() + 4, reply.begin() + 4 + static_cast<long>(firstDevice.size())),
            firstDevice);
}

TEST_F(PlatformChannels, LaterCompletionsAnswerWhenCalledAndOnlyOnce) {
  std::function<void(kelvaro::ErrorOr<bool>)> complete;
  // Only stores the completion, so Pair returns with the request still open.
  accessories.onPair = [&](auto result) { complete = std::move(result); };
  // Sent directly and not through call, which would report a failure because no reply arrives yet.
  messenger.send(kPrefix + "AccessoryPlatformChannel.pair",
                 kelvaro::AccessoryPlatformChannel::GetCodec().encode(List{Value("AA")}),
                 [this](const Bytes& reply) { replies.push_back(reply); });
  loop.runUntilIdle();
  EXPECT_EQ(accessories.calls, std::vector<std::string>{"pair AA"});
  EXPECT_TRUE(replies.empty()) << "no answer before the operation completes";

  loop.schedule(loop.now() + 30s, [&] {
    complete(true);
    // The second completion, this time an error, must vanish: the caller gets one reply, and it is
    // the first answer.
    complete(kelvaro::ChannelError("late"));
  });
  // Moves the clock exactly to the time the completion was scheduled for, so it runs within this
  // call.
  loop.advance(30s);
  ASSERT_EQ(replies.size(), 1u);
  EXPECT_EQ(kelvaro::AccessoryPlatformChannel::GetCodec().decode(replies[0]), Value(List{true}));
}

TEST_F(PlatformChannels, AnOperationThatCompletesAndThenThrowsIsAnsweredOnce) {
  // The exception comes after the answer. If the channel turned it into a failure as it does for
  // stopScan, there would be two replies, and call would report that.
  accessories.onPair = [](auto result) {
    result(kelvaro::ChannelError("Failed", "pairing failed"));
    throw std::runtime_error("after the fact");
  };
  EXPECT_EQ(call("AccessoryPlatformChannel.pair", List{Value("AA")}),
            Value(List{Value("Failed"), Value("pairing failed"), Value()}));
}

TEST_F(PlatformChannels, SerialOperationsGetTheirArgumentsAndAnswer) {
  EXPECT_EQ(call("BluetoothSerialPlatformChannel.connect",
                 List{Value("AA"), Value("00001101-0000-1000-8000-00805F9B34FB")}),
            Value(List{Value()}));
  // 300 bytes are more than a single byte can count, so this also takes a longer size through the
  // codec; the fake records the size it got.
  EXPECT_EQ(call("BluetoothSerialPlatformChannel.send", List{Value("AA"), Value(Bytes(300, 1))}),
            Value(List{Value()}));
  // All three entries are filled here: code, message and the details, which the other errors leave
  // null.
  EXPECT_EQ(call("BluetoothSerialPlatformChannel.disconnect", List{Value("AA")}),
            Value(List{Value("NotFound"), Value("no connection"), Value("x")}));
  EXPECT_EQ(serial.calls,
            (std::vector<std::string>{"connect AA 00001101-0000-1000-8000-00805F9B34FB",
                                      "send AA 300", "disconnect AA"}));
  // The picker answers when its flow ends; unpair completes through its completion at once.
  replies.clear();
  // The request holds one argument, an empty list of names. That is valid, unlike an empty
  // request, where the argument itself would be missing.
  messenger.send(kPrefix + "AccessoryPlatformChannel.showBluetoothAccessoryPicker",
                 kelvaro::AccessoryPlatformChannel::GetCodec().encode(List{Value(List{})}),
                 [this](const Bytes& reply) { replies.push_back(reply); });
  loop.runUntilIdle();
  ASSERT_TRUE(accessories.pickerDone);
  // The handler has returned and the loop is idle, yet nothing is sent until the completion is
  // called.
  EXPECT_TRUE(replies.empty());
  accessories.pickerDone(kelvaro::ChannelError("Failed", "picker closed"));
  loop.runUntilIdle();
  ASSERT_EQ(replies.size(), 1u);
  EXPECT_EQ(kelvaro::AccessoryPlatformChannel::GetCodec().decode(replies[0]),
            Value(List{Value("Failed"), Value("picker closed"), Value()}));
  EXPECT_EQ(call("AccessoryPlatformChannel.unpair", List{Value("AA")}), Value(List{Value()}));
}

TEST_F(PlatformChannels, SetUpWithoutImplementationRemovesTheHandlers) {
  // A null implementation clears the handlers that the fixture's constructor registered on this
  // messenger.
  kelvaro::AccessoryPlatformChannel::SetUp(messenger, nullptr);
  kelvaro_serial::BluetoothSerialPlatformChannel::SetUp(messenger, nullptr);
  // Names all ten channels, seven for accessories and three for serial; a new method has to be
  // added here, or a handler left behind would go unnoticed.
  for (const char* method :
       {"AccessoryPlatformChannel.showBluetoothAccessoryPicker",
        "AccessoryPlatformChannel.startScan", "AccessoryPlatformChannel.stopScan",
        "AccessoryPlatformChannel.isScanning", "AccessoryPlatformChannel.getPairedDevices",
        "AccessoryPlatformChannel.pair", "AccessoryPlatformChannel.unpair",
        "BluetoothSerialPlatformChannel.connect", "BluetoothSerialPlatformChannel.disconnect",
        "BluetoothSerialPlatformChannel.send"}) {
    EXPECT_FALSE(messenger.hasHandler(kPrefix + method)) << method;
  }
}

TEST_F(PlatformChannels, ASuffixExtendsEveryChannelName) {
  FakeSerial other;
  // The suffix follows the method name after a dot. The handlers without a suffix stay registered
  // beside the new ones.
  kelvaro_serial::BluetoothSerialPlatformChannel::SetUp(messenger, &other, "second");
  EXPECT_TRUE(messenger.hasHandler(kPrefix + "BluetoothSerialPlatformChannel.send.second"));
  call("BluetoothSerialPlatformChannel.disconnect.second", List{Value("B")});
  // The request reached the second implementation only, so two instances can share a messenger
  // without getting each other's calls.
  EXPECT_EQ(other.calls, std::vector<std::string>{"disconnect B"});
  EXPECT_TRUE(serial.calls.empty());
}

}  // namespace
