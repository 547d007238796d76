// The plug-in's callback senders: the request they send, how they read the application's reply,
// and the log lines of their standard error functions.
#include <gtest/gtest.h>

#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "async/virtual_loop.h"
#include "engine/binary_messenger.h"
#include "plugin/channels/accessory_channels.h"
#include "plugin/channels/serial_channels.h"
#include "tests/engine/message_bytes.h"

namespace {

using pellora::VirtualLoop;
using pellora::engine::BinaryMessenger;
using pellora::engine::Bytes;
using pellora::engine::List;
using pellora::engine::MessageBytes;
using pellora::engine::Reply;
using pellora::engine::Value;

const std::string kOnData = "pellora.channel.kelvaro.BluetoothSerialCallbackChannel.onData";

// What one callback ended in.
struct Outcome {
  int successes = 0;
  std::vector<kelvaro_serial::ChannelError> errors;
};

class SerialCallbacks : public testing::Test {
 protected:
  // Sends onData while the application answers with `reply`, and returns what the plug-in saw.
  Outcome sendWithReply(std::optional<Bytes> reply) {
    // Without a reply the handler is cleared, so the request meets no receiver at all. That
    // differs from a handler that answers with empty bytes, and the no-answer test needs both.
    if (reply) {
      // The handler owns a copy of `reply`, because it stays registered on the messenger after
      // this function has returned.
      messenger.setHandler(kOnData, [this, reply](const Bytes& request, Reply answer) {
        requests.push_back(request);
        answer(*reply);
      });
    } else {
      messenger.setHandler(kOnData, nullptr);
    }
    // Both callbacks refer to this local, so the loop has to run idle before the return; a
    // callback that fired later would write to an object that is gone.
    Outcome outcome;
    channel.OnData(
        "AA", {1, 2}, [&outcome] { ++outcome.successes; },
        [&outcome](const kelvaro_serial::ChannelError& error) { outcome.errors.push_back(error); });
    loop.runUntilIdle();
    return outcome;
  }

  Bytes encode(const Value& value) const {
    return kelvaro_serial::BluetoothSerialCallbackChannel::GetCodec().encode(value);
  }

  // Declared in order of use: the messenger is built on the loop and the channel on the messenger,
  // and they are destroyed in reverse.
  VirtualLoop loop;
  BinaryMessenger messenger{loop};
  kelvaro_serial::BluetoothSerialCallbackChannel channel{messenger};
  std::vector<Bytes> requests;
};

TEST_F(SerialCallbacks, SendsTheAddressAndBytesAsAList) {
  sendWithReply(encode(List{}));
  ASSERT_EQ(requests.size(), 1u);
  // Lengths stand in front of the content: a 2 before the two letters, and another before the
  // bytes 1 and 2.
  EXPECT_EQ(requests[0], MessageBytes({12, 2, 7, 2, 'A', 'A', 8, 2, 1, 2}).bytes());

  messenger.setHandler(
      "pellora.channel.kelvaro.BluetoothSerialCallbackChannel.onConnectionStateChanged",
      [this](const Bytes& request, Reply answer) {
        requests.push_back(request);
        answer(encode(List{}));
      });
  // Both functions are null here, so the send must also work for a caller that wants no result.
  // The fixture's list keeps growing, which puts this request at index 1.
  channel.OnConnectionStateChanged("AA", true, nullptr, nullptr);
  loop.runUntilIdle();
  ASSERT_EQ(requests.size(), 2u);
  EXPECT_EQ(requests[1], MessageBytes({12, 2, 7, 2, 'A', 'A', 1}).bytes());
}

TEST_F(SerialCallbacks, ShortListsAreSuccess) {
  // A reply list with no entry or one null entry means success; from two entries on, the next test
  // expects an error.
  for (const Value& reply : {Value(List{}), Value(List{Value()})}) {
    const Outcome outcome = sendWithReply(encode(reply));
    EXPECT_EQ(outcome.successes, 1) << describe(reply);
    EXPECT_TRUE(outcome.errors.empty());
  }
}

TEST_F(SerialCallbacks, ErrorListsReachTheErrorFunction) {
  struct Case {
    Value reply;
    kelvaro_serial::ChannelError expected;
  };
  // The first two entries become code and message and the third the details. A missing or null
  // third entry equals an error built without details, a fourth is ignored, and entries that are
  // not text, such as {1, null}, turn into empty strings.
  const std::vector<Case> cases = {
      {List{Value("code"), Value("message"), Value(std::int32_t{3})},
       kelvaro_serial::ChannelError("code", "message", Value(std::int32_t{3}))},
      {List{Value("code"), Value("message"), Value(), Value("extra")},
       kelvaro_serial::ChannelError("code", "message")},
      // Shapes the application never sends still count as failures, never as success.
      {List{Value("code"), Value("message")}, kelvaro_serial::ChannelError("code", "message")},
      {List{Value(std::int32_t{1}), Value()}, kelvaro_serial::ChannelError("", "")},
  };
  for (const Case& c : cases) {
    const Outcome outcome = sendWithReply(encode(c.reply));
    EXPECT_EQ(outcome.successes, 0);
    ASSERT_EQ(outcome.errors.size(), 1u) << describe(c.reply);
    EXPECT_EQ(outcome.errors[0], c.expected) << describe(c.reply);
  }
}

TEST_F(SerialCallbacks, NoAnswerIsAChannelError) {
  const kelvaro_serial::ChannelError expected(
      "channel-error", "Unable to establish connection on channel: '" + kOnData + "'.");
  struct Case {
    const char* what;
    std::optional<Bytes> reply;
  };
  // Five ways to get no usable reply, all reported with one identical error. The last one's bytes
  // open like a list announcing three entries, yet a single byte follows, so it cannot be decoded.
  const std::vector<Case> cases = {
      {"no receiver", std::nullopt},           {"empty reply", Bytes{}},
      {"not a list", encode(Value("ok"))},     {"null", encode(Value())},
      {"not a value", MessageBytes{12, 3, 1}},
  };
  for (const Case& c : cases) {
    const Outcome outcome = sendWithReply(c.reply);
    EXPECT_EQ(outcome.successes, 0) << c.what;
    ASSERT_EQ(outcome.errors.size(), 1u) << c.what;
    EXPECT_EQ(outcome.errors[0], expected) << c.what;
  }
}

TEST(AccessoryCallbacks, SendsTheDeviceAndReadsTheReply) {
  VirtualLoop loop;
  BinaryMessenger messenger(loop);
  kelvaro::AccessoryCallbackChannel channel(messenger);
  std::vector<Value> received;
  for (const char* method : {"onDeviceDiscover", "onDeviceRemoved"}) {
    messenger.setHandler(
        std::string("pellora.channel.kelvaro.AccessoryCallbackChannel.") + method,
        [&](const Bytes& request, Reply answer) {
          received.push_back(kelvaro::AccessoryCallbackChannel::GetCodec().decode(request));
          answer(kelvaro::AccessoryCallbackChannel::GetCodec().encode(
              List{Value("Failed"), Value("not now"), Value()}));
        });
  }
  const std::string name = "PM-241-BT";
  const kelvaro::BluetoothDevice device("AA", &name, true, nullptr, 0, nullptr, nullptr);
  std::vector<std::string> errors;
  const auto onError = [&](const kelvaro::ChannelError& error) { errors.push_back(error.Code()); };
  channel.OnDeviceDiscover(device, nullptr, onError);
  channel.OnDeviceRemoved(device, nullptr, onError);
  loop.runUntilIdle();
  // A request is a one-entry list around the device. Comparing decoded values shows that the
  // device survives the codec whole, and the two equal entries show that both methods send the
  // same form.
  const Value request = List{Value(pellora::engine::CustomValue(device))};
  EXPECT_EQ(received, (std::vector<Value>{request, request}));
  EXPECT_EQ(errors, (std::vector<std::string>{"Failed", "Failed"}));
}

TEST(CallbackErrorLines, EachEventWritesItsOwnLine) {
  std::ostringstream out;
  // Each function takes the stream and returns the error function to call. Just the message
  // reaches the line: the code "c" does not appear in the output.
  kelvaro::LogDeviceEventError(out)(kelvaro::ChannelError("c", "discover failed"));
  kelvaro_serial::LogConnectionStateError(out)(kelvaro_serial::ChannelError("c", "state failed"));
  kelvaro_serial::LogDataError(out)(kelvaro_serial::ChannelError("c", "data failed"));
  EXPECT_EQ(out.str(),
            "ErrorCallback: discover failed\n"
            "onConnectionStateChanged error: state failed\n"
            "onData error: data failed\n");
}

}  // namespace
