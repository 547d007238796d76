#pragma once

#include <optional>
#include <string>

#include "async/task.h"
#include "engine/binary_messenger.h"
#include "engine/value.h"
#include "engine/value_codec.h"

// Client methods are plain functions that build their request and hand the lazy call to one of
// the helpers below. (Keeping string literals out of coroutine bodies also avoids a g++ 12
// coroutine bug with array temporaries.)
namespace pellora::kelvaro {

// Sends `request` on `channel`, waits for the plug-in's reply on the messenger's loop and reads
// it (see readPlatformReply): the result, or a PlatformError / engine::DecodeError.
Task<engine::Value> callPlatform(engine::BinaryMessenger& messenger,
                                 const engine::ValueSerializer& codec, std::string channel,
                                 engine::Value request, bool resultRequired = false);

// Waits for `call` and drops its result.
Task<void> withoutResult(Task<engine::Value> call);

// Waits for `call` and reads its result as a bool that may be missing; a result of another kind
// throws engine::DecodeError.
Task<std::optional<bool>> optionalBoolResult(Task<engine::Value> call);

}  // namespace pellora::kelvaro
