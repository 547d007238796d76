#include "kelvaro/src/channels/external_accessory_channel.h"

#include <utility>

#include "kelvaro/src/channels/channel_support.h"
#include "kelvaro/src/channels/platform_call.h"

namespace pellora::kelvaro {

using engine::List;
using engine::Value;

ExternalAccessoryChannel::ExternalAccessoryChannel(engine::BinaryMessenger& messenger,
                                                   std::string suffix)
    : messenger_(&messenger), suffix_(std::move(suffix)) {}

Task<std::vector<EAAccessory>> ExternalAccessoryChannel::getConnectedAccessories() {
  return customListResult<EAAccessory>(callPlatform(
      *messenger_, ChannelCodec::instance(),
      kelvaroChannelName("ExternalAccessoryChannel", "getConnectedAccessories", suffix_), Value(),
      true));
}

}  // namespace pellora::kelvaro
