/*
 * Sends serial-port commands to the plug-in and delivers its connection and data events to an
 * application object. Commands pass through the private call method, which names the channel and
 * hands the argument list to callPlatform. Events arrive through the handlers that setUp installs,
 * each reading its arguments by position before calling the object.
 */
#include "kelvaro/src/channels/serial_channels.h"

#include <utility>

#include "kelvaro/src/channels/channel_messages.h"
#include "kelvaro/src/channels/channel_support.h"
#include "kelvaro/src/channels/platform_call.h"

namespace pellora::kelvaro {

using engine::List;
using engine::Value;

namespace {

// Commands and events use separate interface names, so the two directions never share a channel.
constexpr std::string_view kPlatformInterface = "BluetoothSerialPlatformChannel";
constexpr std::string_view kCallbackInterface = "BluetoothSerialCallbackChannel";

}  // namespace

BluetoothSerialPlatformChannel::BluetoothSerialPlatformChannel(engine::BinaryMessenger& messenger,
                                                               std::string suffix)
    : messenger_(&messenger), suffix_(std::move(suffix)) {}

// Leaves resultRequired at false, because these commands succeed with an empty reply list.
Task<Value> BluetoothSerialPlatformChannel::call(std::string_view method, Value request) {
  return callPlatform(*messenger_, ChannelCodec::instance(),
                      kelvaroChannelName(kPlatformInterface, method, suffix_), std::move(request));
}

Task<void> BluetoothSerialPlatformChannel::connect(std::string deviceId, std::string serviceUuid) {
  // The receiver finds arguments by position alone: the device is entry 0 and the service entry 1.
  return withoutResult(
      call("connect", List{Value(std::move(deviceId)), Value(std::move(serviceUuid))}));
}

Task<void> BluetoothSerialPlatformChannel::disconnect(std::string deviceId) {
  return withoutResult(call("disconnect", List{Value(std::move(deviceId))}));
}

Task<void> BluetoothSerialPlatformChannel::send(std::string deviceId, engine::Bytes data) {
  return withoutResult(call("send", List{Value(std::move(deviceId)), Value(std::move(data))}));
}

void BluetoothSerialCallbackChannel::setUp(engine::BinaryMessenger& messenger,
                                           BluetoothSerialCallbackChannel* api,
                                           std::string_view suffix) {
  const auto& codec = ChannelCodec::instance();
  // Used only during setUp, so capturing by reference is enough. A null api swaps in an empty
  // body, and serveCallback then removes the handler instead of installing one.
  const auto serve = [&](std::string_view method, CallbackBody body) {
    serveCallback(messenger, kelvaroChannelName(kCallbackInterface, method, suffix), codec,
                  api != nullptr ? std::move(body) : CallbackBody());
  };
  serve("onConnectionStateChanged", [api](const List& arguments) {
    // This reference points into the argument list and ends with the call, so the receiver must
    // copy the id to keep it.
    const auto& deviceId = requiredArgument<std::string>(arguments, 0, "device_id");
    api->onConnectionStateChanged(deviceId, requiredArgument<bool>(arguments, 1, "connected"));
    // An empty list is the success answer of a method without a result.
    return List{};
  });
  serve("onData", [api](const List& arguments) {
    const auto& deviceId = requiredArgument<std::string>(arguments, 0, "device_id");
    api->onData(deviceId, requiredArgument<engine::Bytes>(arguments, 1, "data"));
    return List{};
  });
}

}  // namespace pellora::kelvaro
