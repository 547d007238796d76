/*
 * Bridges the messenger's reply callback to coroutines and adapts the result for callers.
 */
#include "kelvaro/src/channels/platform_call.h"

#include "async/completer.h"
#include "kelvaro/src/channels/channel_support.h"

namespace pellora::kelvaro {

// The channel and request are taken by value because the coroutine can outlast the caller's
// expressions; the messenger and codec are references and must outlive the call.
Task<engine::Value> callPlatform(engine::BinaryMessenger& messenger,
                                 const engine::ValueSerializer& codec, std::string channel,
                                 engine::Value request, bool resultRequired) {
  Completer<engine::Bytes> replied(messenger.loop());
  messenger.send(channel, codec.encode(request),
                 [replied](const engine::Bytes& reply) mutable { replied.complete(reply); });
  const engine::Bytes reply = co_await replied;
  co_return readPlatformReply(codec, channel, reply, resultRequired);
}

Task<void> withoutResult(Task<engine::Value> call) {
  // A failure of the call still propagates from this await; only the value is dropped.
  co_await std::move(call);
}

Task<std::optional<bool>> optionalBoolResult(Task<engine::Value> call) {
  const engine::Value result = co_await std::move(call);
  if (result.isNull()) co_return std::nullopt;
  const auto* flag = result.getIf<bool>();
  if (flag == nullptr) throw engine::DecodeError("the result is not a bool");
  co_return *flag;
}

}  // namespace pellora::kelvaro
