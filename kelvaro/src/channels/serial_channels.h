#pragma once

#include <string>
#include <string_view>

#include "async/task.h"
#include "engine/binary_messenger.h"
#include "engine/value.h"

namespace pellora::kelvaro {

// Calls the plug-in's serial-port operations. Each call sends one message and completes with the
// plug-in's reply; failures arrive as PlatformError. The client must outlive its calls.
class BluetoothSerialPlatformChannel {
 public:
  explicit BluetoothSerialPlatformChannel(engine::BinaryMessenger& messenger,
                                          std::string suffix = {});

  Task<void> connect(std::string deviceId, std::string serviceUuid);
  Task<void> disconnect(std::string deviceId);
  Task<void> send(std::string deviceId, engine::Bytes data);

 private:
  Task<engine::Value> call(std::string_view method, engine::Value request);

  engine::BinaryMessenger* messenger_;
  std::string suffix_;
};

// The application's receiver of the plug-in's serial events. setUp installs the handlers for
// `api` (which must outlive them), or removes them for null. Each call is answered with an empty
// list, or with the failure the handler throws.
class BluetoothSerialCallbackChannel {
 public:
  BluetoothSerialCallbackChannel() = default;
  virtual ~BluetoothSerialCallbackChannel() = default;
  BluetoothSerialCallbackChannel(const BluetoothSerialCallbackChannel&) = delete;
  BluetoothSerialCallbackChannel& operator=(const BluetoothSerialCallbackChannel&) = delete;

  virtual void onConnectionStateChanged(const std::string& deviceId, bool connected) = 0;
  virtual void onData(const std::string& deviceId, const engine::Bytes& data) = 0;

  static void setUp(engine::BinaryMessenger& messenger, BluetoothSerialCallbackChannel* api,
                    std::string_view suffix = {});
};

}  // namespace pellora::kelvaro
