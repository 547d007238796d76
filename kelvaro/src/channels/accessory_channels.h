#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "async/task.h"
#include "engine/binary_messenger.h"
#include "kelvaro/src/channels/channel_messages.h"

namespace pellora::kelvaro {

// Calls the plug-in's accessory operations. Each call sends one message and completes with the
// plug-in's reply; failures arrive as PlatformError ("channel-error" when the plug-in does not
// serve the channel). The client must outlive its calls.
class AccessoryPlatformChannel {
 public:
  explicit AccessoryPlatformChannel(engine::BinaryMessenger& messenger, std::string suffix = {});

  Task<void> showBluetoothAccessoryPicker(std::vector<std::string> withNames);
  Task<void> startScan();
  Task<void> stopScan();
  Task<std::optional<bool>> isScanning();
  // The one call whose result may not be missing ("null-error").
  Task<std::vector<BluetoothDevice>> getPairedDevices();
  Task<std::optional<bool>> pair(std::string address);
  Task<void> unpair(std::string address);

 private:
  Task<engine::Value> call(std::string_view method, engine::Value request,
                           bool resultRequired = false);

  engine::BinaryMessenger* messenger_;
  std::string suffix_;
};

// The application's receiver of the plug-in's device events. setUp installs the handlers for
// `api` (which must outlive them), or removes them for null. Each call is answered with an empty
// list, or with the failure the handler throws.
class AccessoryCallbackChannel {
 public:
  AccessoryCallbackChannel() = default;
  virtual ~AccessoryCallbackChannel() = default;
  AccessoryCallbackChannel(const AccessoryCallbackChannel&) = delete;
  AccessoryCallbackChannel& operator=(const AccessoryCallbackChannel&) = delete;

  virtual void onDeviceDiscover(const BluetoothDevice& device) = 0;
  virtual void onDeviceRemoved(const BluetoothDevice& device) = 0;

  static void setUp(engine::BinaryMessenger& messenger, AccessoryCallbackChannel* api,
                    std::string_view suffix = {});
};

}  // namespace pellora::kelvaro
