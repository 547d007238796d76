/*
 * Connects the accessory operations and events to the binary messenger, in both directions. SetUp
 * gives each operation a channel of its own; when a message arrives, ServeMethod decodes it and
 * runs the body given here, which takes its argument, calls `api` and answers with a one-entry
 * list on success or a three-entry list on failure. Call goes the other way: it sends one device
 * in a list and turns the reply into one of the two functions it was given. Both directions use
 * the same static serializer, so devices and enumerations have one encoding. An exception that
 * leaves a body becomes an error reply in ServeMethod.
 */
#include "plugin/channels/accessory_channels.h"

#include <ostream>
#include <utility>

namespace kelvaro {

using internal::Answer;
using internal::ArgumentList;
using internal::ChannelName;
using internal::MethodBody;
using internal::RequiredArgument;
using internal::ServeMethod;
using internal::SuccessReply;
using pellora::engine::BinaryMessenger;
using pellora::engine::Bytes;
using pellora::engine::CustomValue;
using pellora::engine::List;
using pellora::engine::Value;

namespace {

// The interface name is part of each channel name, as in "kelvaro.AccessoryPlatformChannel.pair",
// so a change here cuts the link to an application that still uses the old name.
constexpr std::string_view kPlatformInterface = "AccessoryPlatformChannel";
constexpr std::string_view kCallbackInterface = "AccessoryCallbackChannel";

// The reply of an operation without a result: [null] or the error.
Value EmptyOutcome(const std::optional<ChannelError>& error) {
  return error ? AccessoryPlatformChannel::WrapError(*error) : SuccessReply();
}

// The completion of an operation without a result that completes later.
std::function<void(std::optional<ChannelError>)> CompleteEmpty(const Answer& answer) {
  // The answer is captured by copy because the operation may complete after the handler, and the
  // Answer it made, are gone.
  return [answer](std::optional<ChannelError> error) { answer.Send(EmptyOutcome(error)); };
}

}  // namespace

const pellora::engine::ValueSerializer& AccessoryPlatformChannel::GetCodec() {
  return InternalCodecSerializer::GetInstance();
}

Value AccessoryPlatformChannel::WrapError(std::string_view error_message) {
  return internal::ErrorReply(std::string(error_message));
}

Value AccessoryPlatformChannel::WrapError(const ChannelError& error) {
  return internal::ErrorReply(error.Code(), error.Message(), error.Details());
}

void AccessoryPlatformChannel::SetUp(BinaryMessenger& messenger, AccessoryPlatformChannel* api,
                                     std::string_view suffix) {
  // The installed handlers keep a reference to this serializer, so it has to outlive them; the
  // static instance does.
  const auto& codec = GetCodec();
  const auto serve = [&](std::string_view method, MethodBody body) {
    // An empty body makes ServeMethod remove the handler, so the same list of methods serves for
    // installing and for removing. The bodies capture the `api` pointer even when it is null, but
    // are then dropped here without being run.
    ServeMethod(messenger, ChannelName(kPlatformInterface, method, suffix), codec,
                api != nullptr ? std::move(body) : MethodBody());
  };

  serve("showBluetoothAccessoryPicker", [api](const Value& request, const Answer& answer) {
    // The names belong to the decoded request, which is gone once this body returns; an
    // implementation that completes later has to copy what it still needs.
    const auto& with_names = RequiredArgument<List>(ArgumentList(request), 0, "with_names");
    api->ShowBluetoothAccessoryPicker(with_names, CompleteEmpty(answer));
  });
  // The methods without arguments do not look at the request.
  serve("startScan",
        [api](const Value&, const Answer& answer) { answer.Send(EmptyOutcome(api->StartScan())); });
  serve("stopScan",
        [api](const Value&, const Answer& answer) { answer.Send(EmptyOutcome(api->StopScan())); });
  serve("isScanning", [api](const Value&, const Answer& answer) {
    // Value() may be read only after HasError() has returned false, since std::get throws for the
    // alternative not held. A scan that is not running is a success, [false], not an error.
    const ErrorOr<bool> output = api->IsScanning();
    answer.Send(output.HasError() ? WrapError(output.Error()) : SuccessReply(output.Value()));
  });
  serve("getPairedDevices", [api](const Value&, const Answer& answer) {
    const ErrorOr<std::vector<BluetoothDevice>> output = api->GetPairedDevices();
    if (output.HasError()) {
      answer.Send(WrapError(output.Error()));
      return;
    }
    // The devices form one list inside the reply list: two paired devices give [[device, device]],
    // and none give [[]] rather than [null].
    List devices;
    devices.reserve(output.Value().size());
    for (const BluetoothDevice& device : output.Value()) devices.emplace_back(CustomValue(device));
    answer.Send(SuccessReply(std::move(devices)));
  });
  serve("pair", [api](const Value& request, const Answer& answer) {
    const auto& address = RequiredArgument<std::string>(ArgumentList(request), 0, "address");
    // An output of false is still a successful call and travels as [false]; only a ChannelError
    // gives the three-entry reply.
    api->Pair(address, [answer](ErrorOr<bool> output) {
      answer.Send(output.HasError() ? WrapError(output.Error()) : SuccessReply(output.Value()));
    });
  });
  serve("unpair", [api](const Value& request, const Answer& answer) {
    const auto& address = RequiredArgument<std::string>(ArgumentList(request), 0, "address");
    api->Unpair(address, CompleteEmpty(answer));
  });
}

AccessoryCallbackChannel::AccessoryCallbackChannel(BinaryMessenger& messenger,
                                                   std::string message_channel_suffix)
    : messenger_(&messenger), suffix_(std::move(message_channel_suffix)) {}

const pellora::engine::ValueSerializer& AccessoryCallbackChannel::GetCodec() {
  return InternalCodecSerializer::GetInstance();
}

void AccessoryCallbackChannel::OnDeviceDiscover(const BluetoothDevice& device,
                                                std::function<void()> on_success,
                                                std::function<void(const ChannelError&)> on_error) {
  Call("onDeviceDiscover", device, std::move(on_success), std::move(on_error));
}

void AccessoryCallbackChannel::OnDeviceRemoved(const BluetoothDevice& device,
                                               std::function<void()> on_success,
                                               std::function<void(const ChannelError&)> on_error) {
  Call("onDeviceRemoved", device, std::move(on_success), std::move(on_error));
}

void AccessoryCallbackChannel::Call(std::string_view method, const BluetoothDevice& device,
                                    std::function<void()> on_success,
                                    std::function<void(const ChannelError&)> on_error) {
  std::string channel = ChannelName(kCallbackInterface, method, suffix_);
  // The device is wrapped as a custom value so that the serializer writes it under its own tag; it
  // is the only entry of the argument list.
  const Bytes request = GetCodec().encode(List{CustomValue(device)});
  // The reply function captures the channel name and both functions but not this object, so it can
  // still run after the AccessoryCallbackChannel has been destroyed.
  messenger_->send(channel, request,
                   [channel, on_success = std::move(on_success),
                    on_error = std::move(on_error)](const Bytes& reply) {
                     // A list of fewer than two entries, such as [null], counts as success. A
                     // longer list is the application's error, and a reply that is no list becomes
                     // a "channel-error" failure. Either function may be empty and is then
                     // skipped.
                     auto failure = internal::ReadCallbackReply(GetCodec(), channel, reply);
                     if (!failure) {
                       if (on_success) on_success();
                     } else if (on_error) {
                       on_error(ChannelError(std::move(failure->code), std::move(failure->message),
                                             std::move(failure->details)));
                     }
                   });
}

std::function<void(const ChannelError&)> LogDeviceEventError(std::ostream& out) {
  // The stream is captured by reference and must outlive the returned function. The error's code
  // and details are not written.
  return [&out](const ChannelError& error) {
    out << "ErrorCallback: " << error.Message() << std::endl;
  };
}

}  // namespace kelvaro
