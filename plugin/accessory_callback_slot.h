#pragma once

#include <memory>

#include "plugin/channels/accessory_channels.h"

namespace kelvaro {

// The process-wide AccessoryCallbackChannel that device events are sent through. Registration
// fills it, replacing (and destroying) any earlier one; it stays when the plug-in is destroyed.
// Written only during registration and read only by tasks on the UI thread.
AccessoryCallbackChannel* GetAccessoryCallbackChannel();
void SetAccessoryCallbackChannel(std::unique_ptr<AccessoryCallbackChannel> channel);

}  // namespace kelvaro
