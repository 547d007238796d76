// Any bytes as a channel message, for every serializer on both sides of the plug-in boundary.
// Each decoder must end in a value or DecodeError, never crash, hang or allocate beyond the
// message; whatever it accepts must encode and decode again to the same bytes. The first byte
// also picks a channel whose handler gets the rest: each call must be answered exactly once, in
// one of the reply shapes, whatever the message holds.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <functional>
#include <iostream>
#include <optional>
#include <span>
#include <streambuf>
#include <string>
#include <vector>

#include "async/virtual_loop.h"
#include "engine/binary_messenger.h"
#include "engine/value_codec.h"
#include "kelvaro/src/channels/accessory_channels.h"
#include "kelvaro/src/channels/channel_messages.h"
#include "kelvaro/src/channels/channel_support.h"
#include "kelvaro/src/channels/platform_error.h"
#include "kelvaro/src/channels/serial_channels.h"
#include "plugin/channels/accessory_channels.h"
#include "plugin/channels/serial_channels.h"

namespace {

using pellora::engine::Bytes;
using pellora::engine::DecodeError;
using pellora::engine::List;
using pellora::engine::Value;
using pellora::engine::ValueSerializer;

// Swallows the plug-in's lines about unknown tags, which would only slow the run down.
class NullBuffer final : public std::streambuf {
 protected:
  // Returning the character reports success, so the stream does not enter a failed state.
  int overflow(int c) override { return c; }
};

// Compares the first encoding with the second, not with the message, because one value can have
// several encodings: 7, 254, 1, 0, 65 and 7, 1, 65 both hold the text "A". Comparing bytes rather
// than values also copes with NaN, which does not equal itself.
void checkRoundTrip(const ValueSerializer& codec, std::span<const std::uint8_t> message) {
  Value value;
  try {
    value = codec.decode(message);
  } catch (const DecodeError&) {
    // Refusing the message is a valid outcome. Only this first decode may throw; an exception from
    // the steps below escapes and ends the run.
    return;
  }
  const Bytes encoded = codec.encode(value);
  if (codec.encode(codec.decode(encoded)) != encoded) std::abort();
}

// Answers every call at once, calling each result callback exactly once, so a missing or second
// reply cannot come from here. The answers are a mix of success, values and an error.
class Accessories final : public kelvaro::AccessoryPlatformChannel {
 public:
  void ShowBluetoothAccessoryPicker(
      const List&, std::function<void(std::optional<kelvaro::ChannelError>)> result) override {
    result(std::nullopt);
  }
  std::optional<kelvaro::ChannelError> StartScan() override { return std::nullopt; }
  std::optional<kelvaro::ChannelError> StopScan() override {
    // Returns an error so that the three-item reply is exercised as well.
    return kelvaro::ChannelError("Failed", "not scanning");
  }
  kelvaro::ErrorOr<bool> IsScanning() override { return true; }
  kelvaro::ErrorOr<std::vector<kelvaro::BluetoothDevice>> GetPairedDevices() override {
    return std::vector<kelvaro::BluetoothDevice>{};
  }
  void Pair(const std::string&, std::function<void(kelvaro::ErrorOr<bool>)> result) override {
    result(false);
  }
  void Unpair(const std::string&,
              std::function<void(std::optional<kelvaro::ChannelError>)> result) override {
    result(std::nullopt);
  }
};

// As with the accessories, each call reports its result once before returning.
class Serial final : public kelvaro_serial::BluetoothSerialPlatformChannel {
 public:
  void Connect(const std::string&, const std::string&,
               std::function<void(std::optional<kelvaro_serial::ChannelError>)> result) override {
    result(std::nullopt);
  }
  void Disconnect(
      const std::string&,
      std::function<void(std::optional<kelvaro_serial::ChannelError>)> result) override {
    result(std::nullopt);
  }
  void Send(const std::string&, const std::vector<std::uint8_t>&,
            std::function<void(std::optional<kelvaro_serial::ChannelError>)> result) override {
    result(std::nullopt);
  }
};

// One object takes the callbacks of both app-side channels and ignores their contents, since the
// checks look only at the replies.
class Receiver final : public pellora::kelvaro::AccessoryCallbackChannel,
                       public pellora::kelvaro::BluetoothSerialCallbackChannel {
 public:
  void onDeviceDiscover(const pellora::kelvaro::BluetoothDevice&) override {}
  void onDeviceRemoved(const pellora::kelvaro::BluetoothDevice&) override {}
  void onConnectionStateChanged(const std::string&, bool) override {}
  void onData(const std::string&, const Bytes&) override {}
};

// Both ends' handlers on one messenger, made once per process.
struct Channels {
  // Declared before the messenger, which is constructed with a reference to it.
  pellora::VirtualLoop loop;
  pellora::engine::BinaryMessenger messenger{loop};
  Accessories accessories;
  Serial serial;
  Receiver receiver;

  // Registers the addresses of the members, so this object has to stay in place for as long as
  // messages are sent.
  Channels() {
    kelvaro::AccessoryPlatformChannel::SetUp(messenger, &accessories);
    kelvaro_serial::BluetoothSerialPlatformChannel::SetUp(messenger, &serial);
    pellora::kelvaro::AccessoryCallbackChannel::setUp(messenger, &receiver);
    pellora::kelvaro::BluetoothSerialCallbackChannel::setUp(messenger, &receiver);
  }
};

struct Target {
  const char* channel;
  // A reference, so the codec has to outlive the table of targets, which lasts until the process
  // ends.
  const ValueSerializer& codec;
  bool platform;  // answered [result] / [code, message, details] rather than [] / [c, m, d]
};

const std::vector<Target>& targets() {
  // Built on the first call and reused for every later input.
  static const std::vector<Target> all = [] {
    const std::string prefix = "pellora.channel.kelvaro.";
    const auto& accessory = kelvaro::AccessoryPlatformChannel::GetCodec();
    const auto& serial = kelvaro_serial::BluetoothSerialPlatformChannel::GetCodec();
    const auto& app = pellora::kelvaro::ChannelCodec::instance();
    return std::vector<Target>{
        {"AccessoryPlatformChannel.showBluetoothAccessoryPicker", accessory, true},
        {"AccessoryPlatformChannel.startScan", accessory, true},
        {"AccessoryPlatformChannel.stopScan", accessory, true},
        {"AccessoryPlatformChannel.isScanning", accessory, true},
        {"AccessoryPlatformChannel.getPairedDevices", accessory, true},
        {"AccessoryPlatformChannel.pair", accessory, true},
        {"AccessoryPlatformChannel.unpair", accessory, true},
        {"BluetoothSerialPlatformChannel.connect", serial, true},
        {"BluetoothSerialPlatformChannel.disconnect", serial, true},
        {"BluetoothSerialPlatformChannel.send", serial, true},
        {"AccessoryCallbackChannel.onDeviceDiscover", app, false},
        {"AccessoryCallbackChannel.onDeviceRemoved", app, false},
        {"BluetoothSerialCallbackChannel.onConnectionStateChanged", app, false},
        {"BluetoothSerialCallbackChannel.onData", app, false},
    };
  }();
  return all;
}

void checkHandler(Channels& channels, const Target& target, std::span<const std::uint8_t> message) {
  // A list rather than a single slot, so that a missing reply and a repeated one both show up in
  // the count.
  std::vector<Bytes> replies;
  channels.messenger.send(std::string("pellora.channel.kelvaro.") + target.channel,
                          Bytes(message.begin(), message.end()),
                          [&replies](const Bytes& reply) { replies.push_back(reply); });
  // Replies may arrive on a later turn of the loop, so it is drained before they are counted. This
  // also matters because the callback refers to a local variable.
  channels.loop.runUntilIdle();
  if (replies.size() != 1) std::abort();
  // Not guarded by a try: a malformed reply is a failure of the handler and must end the run. An
  // empty reply decodes to null, which is no list, and aborts below.
  const Value reply = target.codec.decode(replies[0]);
  const auto* list = reply.getIf<List>();
  if (list == nullptr) std::abort();
  // A successful platform reply has one item and a successful app reply has none; an error has
  // three on either side.
  const std::size_t success = target.platform ? 1 : 0;
  if (list->size() != success && list->size() != 3) std::abort();
}

// Feeds the bytes to the code that reads replies, as if the other side had sent them. Whether the
// length is even decides the last argument, so different inputs cover both settings.
void checkReplyReaders(std::span<const std::uint8_t> message) {
  const Bytes reply(message.begin(), message.end());
  // These two exceptions are the accepted ways to refuse a reply; any other one escapes and ends
  // the run.
  try {
    pellora::kelvaro::readPlatformReply(pellora::kelvaro::ChannelCodec::instance(), "c", reply,
                                        message.size() % 2 == 0);
  } catch (const pellora::kelvaro::PlatformError&) {
  } catch (const DecodeError&) {
  }
  // Stands outside the try, so this reader has to cope with any bytes without throwing.
  kelvaro::internal::ReadCallbackReply(kelvaro::AccessoryCallbackChannel::GetCodec(), "c", reply);
}

}  // namespace

// libFuzzer calls this once, before the first input.
extern "C" int LLVMFuzzerInitialize(int*, char***) {
  // Static because the stream keeps using the buffer after this function returns.
  static NullBuffer nothing;
  std::cerr.rdbuf(&nothing);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  // The first byte is needed for the choice below, and size - 1 would wrap around for an empty
  // input.
  if (size == 0) return 0;
  // Made on the first input that is not empty and kept, so the handlers are registered once and
  // not for every input.
  static Channels channels;
  static const ValueSerializer standard;
  // A one-byte input leaves an empty message, which decodes to null.
  const std::span<const std::uint8_t> message(data + 1, size - 1);

  checkRoundTrip(standard, message);
  checkRoundTrip(kelvaro::AccessoryPlatformChannel::GetCodec(), message);
  checkRoundTrip(kelvaro_serial::BluetoothSerialPlatformChannel::GetCodec(), message);
  checkRoundTrip(pellora::kelvaro::ChannelCodec::instance(), message);

  const auto& all = targets();
  // The extra slot stands for the reply readers. With 14 targets the remainder is taken by 15: a
  // first byte of 32 gives 2, the stopScan channel, and 29 gives 14, the reply readers.
  const std::size_t pick = data[0] % (all.size() + 1);
  if (pick < all.size()) {
    checkHandler(channels, all[pick], message);
  } else {
    checkReplyReaders(message);
  }
  return 0;
}
