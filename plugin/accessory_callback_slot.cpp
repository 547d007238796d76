/*
 * Keeps the process's one accessory callback channel in a function-local static that starts empty,
 * so the getter returns null until a channel is set.
 */
#include "plugin/accessory_callback_slot.h"

#include <utility>

namespace kelvaro {

namespace {

std::unique_ptr<AccessoryCallbackChannel>& Slot() {
  static std::unique_ptr<AccessoryCallbackChannel> slot;
  return slot;
}

}  // namespace

AccessoryCallbackChannel* GetAccessoryCallbackChannel() {
  return Slot().get();
}

void SetAccessoryCallbackChannel(std::unique_ptr<AccessoryCallbackChannel> channel) {
  Slot() = std::move(channel);
}

}  // namespace kelvaro
