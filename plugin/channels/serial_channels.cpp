/*
 * Connects the serial operations and events to named message channels in both directions. For
 * incoming calls, SetUp registers one handler per method; it checks the argument list, passes the
 * arguments to the api object and gives it a completion function that turns the outcome into a
 * reply. For outgoing events, the callback channel packs its arguments into a list, sends it and
 * sorts the reply into success or error. Both directions share one serializer, and a channel name
 * is built from interface, method and suffix, so the two ends must agree on the suffix.
 */
#include "plugin/channels/serial_channels.h"

#include <ostream>
#include <utility>

namespace kelvaro_serial {

using kelvaro::internal::Answer;
using kelvaro::internal::ArgumentList;
using kelvaro::internal::ChannelName;
using kelvaro::internal::MethodBody;
using kelvaro::internal::RequiredArgument;
using kelvaro::internal::ServeMethod;
using kelvaro::internal::SuccessReply;
using pellora::engine::BinaryMessenger;
using pellora::engine::Bytes;
using pellora::engine::List;
using pellora::engine::Value;

namespace {

constexpr std::string_view kPlatformInterface = "BluetoothSerialPlatformChannel";
constexpr std::string_view kCallbackInterface = "BluetoothSerialCallbackChannel";

// The completion of an operation: it answers [null] or the error.
std::function<void(std::optional<ChannelError>)> CompleteEmpty(const Answer& answer) {
  // Holds a copy of the answer, because the operation may complete after the handler that created
  // it has returned. Copies share the one-shot state, so a second completion sends nothing.
  return [answer](std::optional<ChannelError> error) {
    answer.Send(error ? BluetoothSerialPlatformChannel::WrapError(*error) : SuccessReply());
  };
}

// The returned function keeps a reference to `out`, not a copy, so the stream must outlive it.
std::function<void(const ChannelError&)> LogWithPrefix(std::ostream& out, std::string prefix) {
  return [&out, prefix = std::move(prefix)](const ChannelError& error) {
    out << prefix << error.Message() << std::endl;
  };
}

}  // namespace

const pellora::engine::ValueSerializer& BluetoothSerialPlatformChannel::GetCodec() {
  return InternalCodecSerializer::GetInstance();
}

Value BluetoothSerialPlatformChannel::WrapError(std::string_view error_message) {
  return kelvaro::internal::ErrorReply(std::string(error_message));
}

Value BluetoothSerialPlatformChannel::WrapError(const ChannelError& error) {
  return kelvaro::internal::ErrorReply(error.Code(), error.Message(), error.Details());
}

void BluetoothSerialPlatformChannel::SetUp(BinaryMessenger& messenger,
                                           BluetoothSerialPlatformChannel* api,
                                           std::string_view suffix) {
  const auto& codec = GetCodec();
  // With a null `api` the same channel names are passed with an empty body, which removes the
  // handlers. Removal therefore has to use the suffix that was given when they were installed.
  const auto serve = [&](std::string_view method, MethodBody body) {
    ServeMethod(messenger, ChannelName(kPlatformInterface, method, suffix), codec,
                api != nullptr ? std::move(body) : MethodBody());
  };

  serve("connect", [api](const Value& request, const Answer& answer) {
    // A failed check throws before the operation starts, and ServeMethod turns the exception into
    // the reply. For example, ["A", null] never reaches Connect and is answered with the text
    // "service_uuid_arg unexpectedly null.".
    const List& arguments = ArgumentList(request);
    const auto& device_id = RequiredArgument<std::string>(arguments, 0, "device_id");
    const auto& service_uuid = RequiredArgument<std::string>(arguments, 1, "service_uuid");
    api->Connect(device_id, service_uuid, CompleteEmpty(answer));
  });
  serve("disconnect", [api](const Value& request, const Answer& answer) {
    const auto& device_id = RequiredArgument<std::string>(ArgumentList(request), 0, "device_id");
    api->Disconnect(device_id, CompleteEmpty(answer));
  });
  serve("send", [api](const Value& request, const Answer& answer) {
    const List& arguments = ArgumentList(request);
    const auto& device_id = RequiredArgument<std::string>(arguments, 0, "device_id");
    // An empty byte list is not null, so it passes the check and reaches Send.
    const auto& data = RequiredArgument<Bytes>(arguments, 1, "data");
    api->Send(device_id, data, CompleteEmpty(answer));
  });
}

BluetoothSerialCallbackChannel::BluetoothSerialCallbackChannel(BinaryMessenger& messenger,
                                                               std::string message_channel_suffix)
    : messenger_(&messenger), suffix_(std::move(message_channel_suffix)) {}

const pellora::engine::ValueSerializer& BluetoothSerialCallbackChannel::GetCodec() {
  return InternalCodecSerializer::GetInstance();
}

void BluetoothSerialCallbackChannel::OnConnectionStateChanged(
    const std::string& device_id, bool connected, std::function<void()> on_success,
    std::function<void(const ChannelError&)> on_error) {
  Call("onConnectionStateChanged", List{Value(device_id), Value(connected)}, std::move(on_success),
       std::move(on_error));
}

void BluetoothSerialCallbackChannel::OnData(const std::string& device_id,
                                            const std::vector<std::uint8_t>& data,
                                            std::function<void()> on_success,
                                            std::function<void(const ChannelError&)> on_error) {
  Call("onData", List{Value(device_id), Value(data)}, std::move(on_success), std::move(on_error));
}

void BluetoothSerialCallbackChannel::Call(std::string_view method, List request,
                                          std::function<void()> on_success,
                                          std::function<void(const ChannelError&)> on_error) {
  // Needed twice: as the address of the message, and in the reply handler, where it tells
  // ReadCallbackReply which channel was used.
  std::string channel = ChannelName(kCallbackInterface, method, suffix_);
  messenger_->send(channel, GetCodec().encode(Value(std::move(request))),
                   [channel, on_success = std::move(on_success),
                    on_error = std::move(on_error)](const Bytes& reply) {
                     auto failure =
                         kelvaro::internal::ReadCallbackReply(GetCodec(), channel, reply);
                     // A reply of [null] counts as success, while ["c", "m", null] reaches
                     // on_error with code "c" and message "m". Either function may be empty, and
                     // that outcome is then dropped.
                     if (!failure) {
                       if (on_success) on_success();
                     } else if (on_error) {
                       on_error(ChannelError(std::move(failure->code), std::move(failure->message),
                                             std::move(failure->details)));
                     }
                   });
}

std::function<void(const ChannelError&)> LogConnectionStateError(std::ostream& out) {
  return LogWithPrefix(out, "onConnectionStateChanged error: ");
}

std::function<void(const ChannelError&)> LogDataError(std::ostream& out) {
  return LogWithPrefix(out, "onData error: ");
}

}  // namespace kelvaro_serial
