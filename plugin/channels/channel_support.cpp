/*
 * Holds the message rules that the channel interfaces share: how a channel is named, how replies
 * are shaped and how a call is served. ServeMethod decodes a message, runs the method's body and
 * turns an exception into an error reply. The length of a reply list carries its meaning:
 * SuccessReply makes one entry and ErrorReply three, and ReadCallbackReply tells success from
 * failure by the same count.
 */
#include "plugin/channels/channel_support.h"

#include <exception>
#include <ostream>

#include "engine/channel_name.h"

namespace kelvaro::internal {

using pellora::engine::ValueReader;
using pellora::engine::ValueSerializer;

namespace {

// The highest tag of the standard encoding.
constexpr std::uint8_t kLastStandardTag = 14;

// A missing entry or one that is not a string gives empty text, so a badly formed error reply is
// still reported as a failure.
std::string TextOrEmpty(const List& list, std::size_t index) {
  if (index >= list.size()) return {};
  const auto* text = list[index].getIf<std::string>();
  return text != nullptr ? *text : std::string();
}

}  // namespace

std::string ChannelName(std::string_view interface_name, std::string_view method,
                        std::string_view suffix) {
  std::string qualified = "kelvaro.";
  qualified += interface_name;
  qualified += '.';
  qualified += method;
  return pellora::engine::channelName(qualified, suffix);
}

Value PluginSerializer::readValueOfType(std::uint8_t tag, ValueReader& reader) const {
  // Tags that a derived serializer handles itself do not get here. The reader already stands
  // behind the tag, so position() - 1 is the tag's own byte.
  if (tag > kLastStandardTag) {
    *errors_ << "Unknown value type " << static_cast<unsigned>(tag) << " at byte "
             << reader.position() - 1 << " of a channel message, read as null" << std::endl;
    return Value();
  }
  return ValueSerializer::readValueOfType(tag, reader);
}

Value SuccessReply() {
  return List{Value()};
}

Value SuccessReply(Value result) {
  return List{std::move(result)};
}

Value ErrorReply(std::string code, std::string message, Value details) {
  return List{Value(std::move(code)), Value(std::move(message)), std::move(details)};
}

Value ErrorReply(std::string text) {
  // The text takes the place of the code, and the message is the fixed word "Error".
  return ErrorReply(std::move(text), "Error", Value());
}

bool Answer::Send(const Value& reply) const {
  // A call that has been answered is left alone, and the reply is not even encoded.
  if (reply_.answered()) return false;
  return reply_(serializer_->encode(reply));
}

void ServeMethod(pellora::engine::BinaryMessenger& messenger, const std::string& channel,
                 const ValueSerializer& serializer, MethodBody body) {
  if (!body) {
    messenger.setHandler(channel, nullptr);
    return;
  }
  // The serializer is held by reference and must outlive the handler; the body is moved in and
  // owned by it.
  messenger.setHandler(channel, [&serializer, body = std::move(body)](
                                    const Bytes& message, pellora::engine::Reply reply) {
    // Made before the try block so that the catch clauses can still answer. Decoding happens
    // inside the block, so a malformed message gets an error reply too.
    const Answer answer(serializer, std::move(reply));
    try {
      body(serializer.decode(message), answer);
    } catch (const std::exception& failure) {
      answer.Send(ErrorReply(failure.what()));
    } catch (...) {
      answer.Send(ErrorReply("Unknown failure"));
    }
  });
}

const List& ArgumentList(const Value& request) {
  // The returned list is part of `request` and lives no longer than it does.
  const List* arguments = request.getIf<List>();
  if (arguments == nullptr) throw std::invalid_argument("The arguments are not a list.");
  return *arguments;
}

std::optional<CallbackFailure> ReadCallbackReply(const ValueSerializer& serializer,
                                                 const std::string& channel, const Bytes& reply) {
  // Stays null when decoding fails, and so takes the same path as any other reply that is not a
  // list.
  Value decoded;
  try {
    decoded = serializer.decode(reply);
  } catch (const pellora::engine::DecodeError&) {
    // A reply that is not a value is no answer at all.
  }
  const List* list = decoded.getIf<List>();
  if (list == nullptr) {
    return CallbackFailure{
        "channel-error", "Unable to establish connection on channel: '" + channel + "'.", Value()};
  }
  // [null] and an empty list both mean success. With two entries, as in ["busy", "Try later"], the
  // code is "busy", the message "Try later" and the details null.
  if (list->size() < 2) return std::nullopt;
  return CallbackFailure{TextOrEmpty(*list, 0), TextOrEmpty(*list, 1),
                         list->size() > 2 ? (*list)[2] : Value()};
}

}  // namespace kelvaro::internal
