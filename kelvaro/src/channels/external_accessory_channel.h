#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "async/task.h"
#include "engine/binary_messenger.h"
#include "engine/value.h"
#include "kelvaro/src/channels/channel_messages.h"

namespace pellora::kelvaro {

// Calls the external-accessory operations of platforms with an accessory framework. The plug-in
// of this platform does not serve them, so every call fails with PlatformError "channel-error".
class ExternalAccessoryChannel {
 public:
  explicit ExternalAccessoryChannel(engine::BinaryMessenger& messenger, std::string suffix = {});

  Task<std::vector<EAAccessory>> getConnectedAccessories();

 private:
  engine::BinaryMessenger* messenger_;
  std::string suffix_;
};

}  // namespace pellora::kelvaro
