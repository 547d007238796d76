/*
 * Builds channel names, interprets replies to outgoing calls and answers incoming ones. Both
 * directions use one envelope: a list of at most one entry is a success, and a longer one is an
 * error made of code, message and details. Outgoing failures become exceptions in
 * readPlatformReply, while serveCallback turns exceptions back into error lists.
 */
#include "kelvaro/src/channels/channel_support.h"

#include <exception>

#include "engine/channel_name.h"
#include "kelvaro/src/channels/platform_error.h"

namespace pellora::kelvaro {

using engine::List;
using engine::Value;

std::string kelvaroChannelName(std::string_view interfaceName, std::string_view method,
                               std::string_view suffix) {
  // For example, "BluetoothSerialPlatformChannel" and "connect" give
  // "kelvaro.BluetoothSerialPlatformChannel.connect", which the engine then combines with the
  // suffix.
  std::string qualified = "kelvaro.";
  qualified += interfaceName;
  qualified += '.';
  qualified += method;
  return engine::channelName(qualified, suffix);
}

Value readPlatformReply(const engine::ValueSerializer& codec, const std::string& channel,
                        const engine::Bytes& reply, bool resultRequired) {
  Value decoded = codec.decode(reply);
  if (decoded.isNull()) {
    throw PlatformError("channel-error",
                        "Unable to establish connection on channel: \"" + channel + "\".");
  }
  const auto* list = decoded.getIf<List>();
  if (list == nullptr) throw engine::DecodeError("the reply on " + channel + " is not a list");
  // Only the code is mandatory: ["busy", null] throws code "busy" with an empty message and null
  // details.
  if (list->size() > 1) {
    const auto* code = (*list)[0].getIf<std::string>();
    if (code == nullptr) throw engine::DecodeError("the error on " + channel + " has no code");
    const auto* message = (*list)[1].getIf<std::string>();
    throw PlatformError(*code, message != nullptr ? *message : std::string(),
                        list->size() > 2 ? (*list)[2] : Value());
  }
  if (resultRequired && (list->empty() || (*list)[0].isNull())) {
    throw PlatformError("null-error",
                        "Host platform returned null value for non-null return value.");
  }
  return list->empty() ? Value() : (*list)[0];
}

void serveCallback(engine::BinaryMessenger& messenger, const std::string& channel,
                   const engine::ValueSerializer& codec, CallbackBody body) {
  if (!body) {
    messenger.setHandler(channel, nullptr);
    return;
  }
  messenger.setHandler(
      channel, [&codec, body = std::move(body)](const engine::Bytes& message, engine::Reply reply) {
        Value answer;
        try {
          // Decoding happens inside the try, so a malformed request is answered as an error too.
          // The argument list belongs to a temporary that ends with this statement, so a body must
          // copy whatever it keeps.
          answer = body(argumentList(codec.decode(message)));
        } catch (const PlatformError& failure) {
          answer = List{Value(failure.code()), Value(failure.message()), failure.details()};
        } catch (const std::exception& failure) {
          answer = List{Value("error"), Value(failure.what()), Value()};
        } catch (...) {
          answer = List{Value("error"), Value("Unknown failure"), Value()};
        }
        reply(codec.encode(answer));
      });
}

const List& argumentList(const Value& request) {
  const auto* arguments = request.getIf<List>();
  if (arguments == nullptr) throw std::invalid_argument("The arguments are not a list.");
  return *arguments;
}

}  // namespace pellora::kelvaro
