/*
 * Turns typed accessory operations into channel messages, and incoming channel messages into
 * virtual calls on the application's receiver. Outgoing operations pack their arguments by
 * position into a list, or send an empty value when they have none, and go through one private
 * helper that names the channel; small adapters then turn the untyped reply into the declared
 * result. Incoming events are registered per method under a second interface name. Both directions
 * share the codec and the suffix scheme, so both ends must use the same suffix to meet.
 */
#include "kelvaro/src/channels/accessory_channels.h"

#include <utility>

#include "kelvaro/src/channels/channel_support.h"
#include "kelvaro/src/channels/platform_call.h"

namespace pellora::kelvaro {

using engine::List;
using engine::Value;

namespace {

constexpr std::string_view kPlatformInterface = "AccessoryPlatformChannel";
constexpr std::string_view kCallbackInterface = "AccessoryCallbackChannel";

// A coroutine of this file rather than a template in a header: clang 14 fails to emit that
// template coroutine ("Cannot represent a difference across sections").
Task<std::vector<BluetoothDevice>> devicesOf(Task<Value> call) {
  // The task is a by-value parameter, so the coroutine's frame keeps the pending call alive until
  // its reply is unpacked.
  co_return customList<BluetoothDevice>(co_await std::move(call));
}

}  // namespace

AccessoryPlatformChannel::AccessoryPlatformChannel(engine::BinaryMessenger& messenger,
                                                   std::string suffix)
    : messenger_(&messenger), suffix_(std::move(suffix)) {}

Task<Value> AccessoryPlatformChannel::call(std::string_view method, Value request,
                                           bool resultRequired) {
  // This is no coroutine: the channel name is built from suffix_ as soon as the operation is
  // called, not when its task is awaited.
  return callPlatform(*messenger_, ChannelCodec::instance(),
                      kelvaroChannelName(kPlatformInterface, method, suffix_), std::move(request),
                      resultRequired);
}

Task<void> AccessoryPlatformChannel::showBluetoothAccessoryPicker(
    std::vector<std::string> withNames) {
  // The names form one nested argument: "A" and "B" are sent as [["A", "B"]], and no names as
  // [[]].
  List names;
  for (std::string& name : withNames) names.emplace_back(std::move(name));
  return withoutResult(call("showBluetoothAccessoryPicker", List{Value(std::move(names))}));
}

Task<void> AccessoryPlatformChannel::startScan() {
  return withoutResult(call("startScan", Value()));
}

Task<void> AccessoryPlatformChannel::stopScan() {
  return withoutResult(call("stopScan", Value()));
}

Task<std::optional<bool>> AccessoryPlatformChannel::isScanning() {
  return optionalBoolResult(call("isScanning", Value()));
}

Task<std::vector<BluetoothDevice>> AccessoryPlatformChannel::getPairedDevices() {
  return devicesOf(call("getPairedDevices", Value(), true));
}

Task<std::optional<bool>> AccessoryPlatformChannel::pair(std::string address) {
  return optionalBoolResult(call("pair", List{Value(std::move(address))}));
}

Task<void> AccessoryPlatformChannel::unpair(std::string address) {
  return withoutResult(call("unpair", List{Value(std::move(address))}));
}

void AccessoryCallbackChannel::setUp(engine::BinaryMessenger& messenger,
                                     AccessoryCallbackChannel* api, std::string_view suffix) {
  const auto& codec = ChannelCodec::instance();
  const auto serve = [&](std::string_view method, CallbackBody body) {
    // For a null api an empty body goes out under the same channel name, so the lambdas below,
    // which hold the null pointer, are never installed.
    serveCallback(messenger, kelvaroChannelName(kCallbackInterface, method, suffix), codec,
                  api != nullptr ? std::move(body) : CallbackBody());
  };
  // The body captures api by value because it runs long after setUp has returned.
  serve("onDeviceDiscover", [api](const List& arguments) {
    api->onDeviceDiscover(requiredArgument<BluetoothDevice>(arguments, 0, "device"));
    return List{};
  });
  serve("onDeviceRemoved", [api](const List& arguments) {
    api->onDeviceRemoved(requiredArgument<BluetoothDevice>(arguments, 0, "device"));
    return List{};
  });
}

}  // namespace pellora::kelvaro
