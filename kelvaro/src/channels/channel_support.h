#pragma once

#include <cstddef>
#include <functional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "engine/binary_messenger.h"
#include "engine/value.h"
#include "engine/value_codec.h"

// What every generated-style channel client of the application shares: channel names, reading
// the plug-in's replies and answering the plug-in's calls. No coroutines here (see
// platform_call.h), so the fuzzers can cover it.
namespace pellora::kelvaro {

// The full name of `method` of `interfaceName` in the kelvaro package.
std::string kelvaroChannelName(std::string_view interfaceName, std::string_view method,
                               std::string_view suffix);

// Reads the plug-in's reply to a call on `channel` and returns its result (null when it has
// none). An empty reply, or null, means nobody answered: PlatformError "channel-error". A list
// of more than one entry is the plug-in's error [code, message, details]: PlatformError with
// those. With `resultRequired`, a missing result is PlatformError "null-error". A reply that is
// not a list, or not a value at all, throws engine::DecodeError.
engine::Value readPlatformReply(const engine::ValueSerializer& codec, const std::string& channel,
                                const engine::Bytes& reply, bool resultRequired);

// Handles one call from the plug-in: gets the argument list and returns the reply's entries on
// success (none for a method without a result).
using CallbackBody = std::function<engine::List(const engine::List& arguments)>;

// Installs the handler of `channel`, or removes it when `body` is empty. The handler decodes the
// request, runs `body` and answers the list it returns. A failure is answered as
// [code, message, details]: the PlatformError's own, or "error" with the failure's text.
void serveCallback(engine::BinaryMessenger& messenger, const std::string& channel,
                   const engine::ValueSerializer& codec, CallbackBody body);

// The request as an argument list; throws std::invalid_argument when it is not a list.
const engine::List& argumentList(const engine::Value& request);

// Argument `index` of `arguments` of type T (a custom type when T is not a value kind). Throws
// std::invalid_argument when it is missing, null ("{name}_arg unexpectedly null.") or of
// another type.
template <typename T>
const T& requiredArgument(const engine::List& arguments, std::size_t index, std::string_view name) {
  if (index >= arguments.size()) {
    throw std::invalid_argument("Missing argument " + std::string(name) + " at position " +
                                std::to_string(index) + ".");
  }
  const engine::Value& argument = arguments[index];
  if (argument.isNull()) throw std::invalid_argument(std::string(name) + "_arg unexpectedly null.");
  const T* typed = nullptr;
  if constexpr (engine::Value::isKind<T>) {
    typed = argument.getIf<T>();
  } else {
    typed = argument.customIf<T>();
  }
  if (typed == nullptr) {
    throw std::invalid_argument("Argument " + std::string(name) + " has the wrong type.");
  }
  return *typed;
}

// A call's result read as a list of custom values of type T; anything else throws
// engine::DecodeError.
template <typename T>
std::vector<T> customList(const engine::Value& result) {
  const auto* entries = result.getIf<engine::List>();
  if (entries == nullptr) throw engine::DecodeError("the result is not a list");
  std::vector<T> items;
  items.reserve(entries->size());
  for (const engine::Value& entry : *entries) {
    const T* item = entry.customIf<T>();
    if (item == nullptr) throw engine::DecodeError("a list entry has the wrong type");
    items.push_back(*item);
  }
  return items;
}

}  // namespace pellora::kelvaro
