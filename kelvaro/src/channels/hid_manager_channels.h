#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "async/task.h"
#include "engine/binary_messenger.h"
#include "engine/value.h"
#include "kelvaro/src/channels/channel_messages.h"

namespace pellora::kelvaro {

// Calls the HID-manager operations of platforms that reach devices over HID. The plug-in of this
// platform does not serve them, so every call fails with PlatformError "channel-error"; the
// transport routing relies on exactly that for devices without a serial connection.
class BluetoothHidManagerPlatformChannel {
 public:
  explicit BluetoothHidManagerPlatformChannel(engine::BinaryMessenger& messenger,
                                              std::string suffix = {});

  Task<void> connect(std::string address);
  Task<void> disconnect(std::string address);
  Task<void> send(std::string address, engine::Bytes data);

 private:
  Task<engine::Value> call(std::string_view method, engine::Value request);

  engine::BinaryMessenger* messenger_;
  std::string suffix_;
};

// The application's receiver of HID-manager events from platforms that send them. setUp installs
// the handlers for `api` (which must outlive them), or removes them for null.
class BluetoothHidManagerCallbackChannel {
 public:
  BluetoothHidManagerCallbackChannel() = default;
  virtual ~BluetoothHidManagerCallbackChannel() = default;
  BluetoothHidManagerCallbackChannel(const BluetoothHidManagerCallbackChannel&) = delete;
  BluetoothHidManagerCallbackChannel& operator=(const BluetoothHidManagerCallbackChannel&) = delete;

  virtual void onConnectionStateChanged(const std::string& address, bool connected) = 0;
  virtual void onData(const std::string& address, const engine::Bytes& data) = 0;
  // A request for a report; answered with the report, or null for none.
  virtual std::optional<ReportReply> onGetReport(const std::string& address, ReportType type,
                                                 std::int64_t reportId) = 0;
  virtual void onSetReport(const std::string& address, ReportType type,
                           const ReportReply& report) = 0;

  static void setUp(engine::BinaryMessenger& messenger, BluetoothHidManagerCallbackChannel* api,
                    std::string_view suffix = {});
};

}  // namespace pellora::kelvaro
