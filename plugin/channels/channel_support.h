#pragma once

#include <cstddef>
#include <functional>
#include <iosfwd>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>

#include "engine/binary_messenger.h"
#include "engine/value.h"
#include "engine/value_codec.h"

// Plumbing shared by the accessory (kelvaro) and serial (kelvaro_serial) channel interfaces of
// the plug-in: reply shapes, argument checks, one-shot answers and callback reply reading.
namespace kelvaro::internal {

using pellora::engine::Bytes;
using pellora::engine::List;
using pellora::engine::Value;

// The package segment of every channel name of the plug-in.
std::string ChannelName(std::string_view interface_name, std::string_view method,
                        std::string_view suffix);

// A serializer of the plug-in: the standard encoding, except that a tag above the standard ones
// that no derived serializer knows is reported on `errors` and read as null, so one odd value
// does not cost the whole message.
class PluginSerializer : public pellora::engine::ValueSerializer {
 public:
  explicit PluginSerializer(std::ostream& errors) : errors_(&errors) {}

  Value readValueOfType(std::uint8_t tag, pellora::engine::ValueReader& reader) const override;

 private:
  std::ostream* errors_;
};

// Reply shapes of platform calls: success without a result is [null], with a result [result];
// a channel error is [code, message, details]; a plain-text failure is [text, "Error", null].
Value SuccessReply();
Value SuccessReply(Value result);
Value ErrorReply(std::string code, std::string message, Value details);
Value ErrorReply(std::string text);

// The answer to one platform call, encoded with the interface's serializer. Copies share it: the
// first Send answers, any later Send is ignored, so a call is answered exactly once even when an
// operation both completes and throws, or completes twice.
class Answer {
 public:
  Answer(const pellora::engine::ValueSerializer& serializer, pellora::engine::Reply reply)
      : serializer_(&serializer), reply_(std::move(reply)) {}

  // Returns false when the call was answered already.
  bool Send(const Value& reply) const;

 private:
  const pellora::engine::ValueSerializer* serializer_;
  pellora::engine::Reply reply_;
};

// Handles one platform method: gets the decoded request and answers it, at once or later.
using MethodBody = std::function<void(const Value& request, const Answer& answer)>;

// Installs the handler of `channel`, or removes it when `body` is empty. The handler decodes the
// request with `serializer` and runs `body`; any failure thrown while decoding, checking or
// calling is answered as the plain-text failure holding the failure's text.
void ServeMethod(pellora::engine::BinaryMessenger& messenger, const std::string& channel,
                 const pellora::engine::ValueSerializer& serializer, MethodBody body);

// The request as an argument list; throws std::invalid_argument when it is not a list.
const List& ArgumentList(const Value& request);

// Argument `index` of `arguments`, of type T. Throws std::invalid_argument when it is missing or
// of another type, and std::invalid_argument with the text "{name}_arg unexpectedly null." when
// it is null: both end in a plain-text failure reply.
template <typename T>
const T& RequiredArgument(const List& arguments, std::size_t index, std::string_view name) {
  if (index >= arguments.size()) {
    throw std::invalid_argument("Missing argument " + std::string(name) + " at position " +
                                std::to_string(index) + ".");
  }
  const Value& argument = arguments[index];
  if (argument.isNull()) throw std::invalid_argument(std::string(name) + "_arg unexpectedly null.");
  const T* typed = argument.getIf<T>();
  if (typed == nullptr) {
    throw std::invalid_argument("Argument " + std::string(name) + " has the wrong type.");
  }
  return *typed;
}

// What a callback reply says: nothing for success, else the error's parts.
struct CallbackFailure {
  std::string code;
  std::string message;
  Value details;
};

// Reads the reply to a callback sent on `channel`: a list of fewer than two entries is success;
// a longer list is the application's error [code, message, details] (entries that are missing or
// not text read as empty text); an empty reply, or one that is not a list, means nobody answered:
// code "channel-error".
std::optional<CallbackFailure> ReadCallbackReply(const pellora::engine::ValueSerializer& serializer,
                                                 const std::string& channel, const Bytes& reply);

}  // namespace kelvaro::internal
