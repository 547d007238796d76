#include "kelvaro/src/channels/external_accessory_channel.h"

#include <utility>

#include "kelvaro/src/channels/channel_support.h"
#include "kelvaro/src/channels/platform_call.h"

namespace pellora::kelvaro {

using engine::List;
using engine::Value;

namespace {

// A coroutine of this file rather than a template in a header: clang 14 fails to emit that
// template coroutine ("Cannot represent a difference across sections").
Task<std::vector<EAAccessory>> accessoriesOf(Task<Value> call) {
  co_return customList<EAAccessory>(co_await std::move(call));
}

}  // namespace

ExternalAccessoryChannel::ExternalAccessoryChannel(engine::BinaryMessenger& messenger,
                                                   std::string suffix)
    : messenger_(&messenger), suffix_(std::move(suffix)) {}

Task<std::vector<EAAccessory>> ExternalAccessoryChannel::getConnectedAccessories() {
  return accessoriesOf(callPlatform(
      *messenger_, ChannelCodec::instance(),
      kelvaroChannelName("ExternalAccessoryChannel", "getConnectedAccessories", suffix_), Value(),
      true));
}

}  // namespace pellora::kelvaro
