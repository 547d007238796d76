/*
 * Sends HID-manager commands to the platform and routes its HID events to an application object.
 * Each command packs its arguments into a list, and the private call method adds the codec and the
 * channel name before callPlatform sends it. In the other direction, setUp binds one handler per
 * event, which unpacks the arguments by position, calls the object and returns the reply's
 * entries. Both directions need the same suffix as the other side, because it is part of the
 * channel name.
 */
#include "kelvaro/src/channels/hid_manager_channels.h"

#include <utility>

#include "kelvaro/src/channels/channel_support.h"
#include "kelvaro/src/channels/platform_call.h"

namespace pellora::kelvaro {

using engine::CustomValue;
using engine::List;
using engine::Value;

namespace {

// These become part of the channel names, so changing one disconnects its channels from a peer
// that uses the old name.
constexpr std::string_view kPlatformInterface = "BluetoothHidManagerPlatformChannel";
constexpr std::string_view kCallbackInterface = "BluetoothHidManagerCallbackChannel";

// Tries integer() first so that either integer width is accepted, where requiredArgument asks for
// exactly std::int64_t.
std::int64_t integerArgument(const List& arguments, std::size_t index, std::string_view name) {
  if (index < arguments.size()) {
    if (const auto integer = arguments[index].integer()) return *integer;
  }
  // Missing, null and mistyped arguments get requiredArgument's texts.
  return requiredArgument<std::int64_t>(arguments, index, name);
}

}  // namespace

BluetoothHidManagerPlatformChannel::BluetoothHidManagerPlatformChannel(
    engine::BinaryMessenger& messenger, std::string suffix)
    : messenger_(&messenger), suffix_(std::move(suffix)) {}

// The result stays optional here, so a reply that is an empty list counts as success.
Task<Value> BluetoothHidManagerPlatformChannel::call(std::string_view method, Value request) {
  return callPlatform(*messenger_, ChannelCodec::instance(),
                      kelvaroChannelName(kPlatformInterface, method, suffix_), std::move(request));
}

Task<void> BluetoothHidManagerPlatformChannel::connect(std::string address) {
  return withoutResult(call("connect", List{Value(std::move(address))}));
}

Task<void> BluetoothHidManagerPlatformChannel::disconnect(std::string address) {
  return withoutResult(call("disconnect", List{Value(std::move(address))}));
}

Task<void> BluetoothHidManagerPlatformChannel::send(std::string address, engine::Bytes data) {
  return withoutResult(call("send", List{Value(std::move(address)), Value(std::move(data))}));
}

void BluetoothHidManagerCallbackChannel::setUp(engine::BinaryMessenger& messenger,
                                               BluetoothHidManagerCallbackChannel* api,
                                               std::string_view suffix) {
  const auto& codec = ChannelCodec::instance();
  // Captures by reference, which holds because serve is used only while setUp runs. The bodies
  // outlive setUp and therefore copy the api pointer. For a null api each body is replaced by an
  // empty one, which makes serveCallback remove that channel's handler; removal needs the suffix
  // used at installation.
  const auto serve = [&](std::string_view method, CallbackBody body) {
    serveCallback(messenger, kelvaroChannelName(kCallbackInterface, method, suffix), codec,
                  api != nullptr ? std::move(body) : CallbackBody());
  };
  serve("onConnectionStateChanged", [api](const List& arguments) {
    const auto& address = requiredArgument<std::string>(arguments, 0, "address");
    // A bad argument throws before the object is called, so it never sees a partly read event.
    api->onConnectionStateChanged(address, requiredArgument<bool>(arguments, 1, "connected"));
    return List{};
  });
  serve("onData", [api](const List& arguments) {
    const auto& address = requiredArgument<std::string>(arguments, 0, "address");
    api->onData(address, requiredArgument<engine::Bytes>(arguments, 1, "data"));
    return List{};
  });
  serve("onGetReport", [api](const List& arguments) {
    const auto& address = requiredArgument<std::string>(arguments, 0, "address");
    // A null type on the wire decodes to a null value and is refused here.
    const auto type = requiredArgument<ReportType>(arguments, 1, "type");
    const auto report = api->onGetReport(address, type, integerArgument(arguments, 2, "report_id"));
    // Having no report still gives one entry, [null], unlike the empty list of the events without
    // a result. A report is wrapped as a custom value so that the codec writes it under its own
    // tag.
    return List{report ? Value(CustomValue(*report)) : Value()};
  });
  serve("onSetReport", [api](const List& arguments) {
    const auto& address = requiredArgument<std::string>(arguments, 0, "address");
    const auto type = requiredArgument<ReportType>(arguments, 1, "type");
    api->onSetReport(address, type, requiredArgument<ReportReply>(arguments, 2, "report"));
    return List{};
  });
}

}  // namespace pellora::kelvaro
