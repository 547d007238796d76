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
#include "plugin/channels/serial_messages.h"

namespace kelvaro_serial {

// The serial-port operations the plug-in serves to the application. Each completes later: the
// operation calls its completion function exactly once, possibly on a later turn of the UI
// thread.
class BluetoothSerialPlatformChannel {
 public:
  BluetoothSerialPlatformChannel() = default;
  virtual ~BluetoothSerialPlatformChannel() = default;
  BluetoothSerialPlatformChannel(const BluetoothSerialPlatformChannel&) = delete;
  BluetoothSerialPlatformChannel& operator=(const BluetoothSerialPlatformChannel&) = delete;

  virtual void Connect(const std::string& device_id, const std::string& service_uuid,
                       std::function<void(std::optional<ChannelError> reply)> result) = 0;
  virtual void Disconnect(const std::string& device_id,
                          std::function<void(std::optional<ChannelError> reply)> result) = 0;
  virtual void Send(const std::string& device_id, const std::vector<std::uint8_t>& data,
                    std::function<void(std::optional<ChannelError> reply)> result) = 0;

  static const pellora::engine::ValueSerializer& GetCodec();

  // Installs the handlers of every method on `messenger` for `api`, or removes them when `api`
  // is null. `api` must outlive its handlers. A non-empty `suffix` extends every channel name.
  static void SetUp(pellora::engine::BinaryMessenger& messenger,
                    BluetoothSerialPlatformChannel* api, std::string_view suffix = {});

  // The reply of a failed call: [text, "Error", null] or [code, message, details].
  static pellora::engine::Value WrapError(std::string_view error_message);
  static pellora::engine::Value WrapError(const ChannelError& error);
};

// The serial events the plug-in sends to the application. The messenger must outlive this
// object. Each call ends in exactly one of its two functions, on a later turn of the loop.
class BluetoothSerialCallbackChannel {
 public:
  explicit BluetoothSerialCallbackChannel(pellora::engine::BinaryMessenger& messenger,
                                          std::string message_channel_suffix = {});

  static const pellora::engine::ValueSerializer& GetCodec();

  void OnConnectionStateChanged(const std::string& device_id, bool connected,
                                std::function<void()> on_success,
                                std::function<void(const ChannelError& error)> on_error);
  void OnData(const std::string& device_id, const std::vector<std::uint8_t>& data,
              std::function<void()> on_success,
              std::function<void(const ChannelError& error)> on_error);

 private:
  void Call(std::string_view method, pellora::engine::List request,
            std::function<void()> on_success,
            std::function<void(const ChannelError& error)> on_error);

  pellora::engine::BinaryMessenger* messenger_;
  std::string suffix_;
};

// The error functions the plug-in passes with its serial events: each writes one line to `out`,
// "onConnectionStateChanged error: " or "onData error: " followed by the error's message.
std::function<void(const ChannelError& error)> LogConnectionStateError(
    std::ostream& out = std::cout);
std::function<void(const ChannelError& error)> LogDataError(std::ostream& out = std::cout);

}  // namespace kelvaro_serial
