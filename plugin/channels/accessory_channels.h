#pragma once

#include <functional>
#include <iostream>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "engine/binary_messenger.h"
#include "engine/value.h"
#include "engine/value_codec.h"
#include "plugin/channels/accessory_messages.h"

namespace kelvaro {

// The accessory operations the plug-in serves to the application. An operation that completes
// at once returns its outcome; one that completes later gets a completion function, which it
// calls exactly once, possibly on a later turn of the UI thread.
class AccessoryPlatformChannel {
 public:
  AccessoryPlatformChannel() = default;
  virtual ~AccessoryPlatformChannel() = default;
  AccessoryPlatformChannel(const AccessoryPlatformChannel&) = delete;
  AccessoryPlatformChannel& operator=(const AccessoryPlatformChannel&) = delete;

  virtual void ShowBluetoothAccessoryPicker(
      const pellora::engine::List& with_names,
      std::function<void(std::optional<ChannelError> reply)> result) = 0;
  virtual std::optional<ChannelError> StartScan() = 0;
  virtual std::optional<ChannelError> StopScan() = 0;
  virtual ErrorOr<bool> IsScanning() = 0;
  virtual ErrorOr<std::vector<BluetoothDevice>> GetPairedDevices() = 0;
  virtual void Pair(const std::string& address,
                    std::function<void(ErrorOr<bool> reply)> result) = 0;
  virtual void Unpair(const std::string& address,
                      std::function<void(std::optional<ChannelError> reply)> result) = 0;

  static const pellora::engine::ValueSerializer& GetCodec();

  // Installs the handlers of every method on `messenger` for `api`, or removes them when `api`
  // is null. `api` must outlive its handlers. A non-empty `suffix` extends every channel name.
  static void SetUp(pellora::engine::BinaryMessenger& messenger, AccessoryPlatformChannel* api,
                    std::string_view suffix = {});

  // The reply of a failed call: [text, "Error", null] or [code, message, details].
  static pellora::engine::Value WrapError(std::string_view error_message);
  static pellora::engine::Value WrapError(const ChannelError& error);
};

// The accessory events the plug-in sends to the application. The messenger must outlive this
// object. Each call ends in exactly one of its two functions, on a later turn of the loop.
class AccessoryCallbackChannel {
 public:
  explicit AccessoryCallbackChannel(pellora::engine::BinaryMessenger& messenger,
                                    std::string message_channel_suffix = {});

  static const pellora::engine::ValueSerializer& GetCodec();

  void OnDeviceDiscover(const BluetoothDevice& device, std::function<void()> on_success,
                        std::function<void(const ChannelError& error)> on_error);
  void OnDeviceRemoved(const BluetoothDevice& device, std::function<void()> on_success,
                       std::function<void(const ChannelError& error)> on_error);

 private:
  void Call(std::string_view method, const BluetoothDevice& device,
            std::function<void()> on_success,
            std::function<void(const ChannelError& error)> on_error);

  pellora::engine::BinaryMessenger* messenger_;
  std::string suffix_;
};

// The error function the plug-in passes with its device events: writes "ErrorCallback: " and the
// error's message as one line to `out`.
std::function<void(const ChannelError& error)> LogDeviceEventError(std::ostream& out = std::cout);

}  // namespace kelvaro
