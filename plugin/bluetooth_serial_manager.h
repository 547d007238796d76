#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <iostream>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "async/event_loop.h"
#include "async/task.h"
#include "engine/plugin_registrar.h"
#include "plugin/channels/serial_channels.h"
#include "plugin/os/bluetooth.h"
#include "plugin/ui_thread_handler.h"

namespace kelvaro {

// The plug-in's RFCOMM serial connections: one connected stream socket per device id, a read
// loop per connection that forwards what arrives as onData events, connection-state events, and
// one write queue for all devices, so that writes go out one at a time in the order the send
// calls arrived.
//
// Always made as a shared object: its flows (connecting, reading, writing) wait on the system and
// find the manager again through a weak reference when they continue, so a manager that is gone
// ends them quietly. The channel operations run on the UI thread; PostConnectionState and
// PostData may be called from any thread; the mutex guards the connection table, the write queue,
// the writing flag and the connection counter, and is never held while waiting, closing a socket,
// completing a call or posting a task.
class BluetoothSerialManager final : public kelvaro_serial::BluetoothSerialPlatformChannel,
                                     public std::enable_shared_from_this<BluetoothSerialManager> {
 public:
  using Completion = std::function<void(std::optional<kelvaro_serial::ChannelError> reply)>;

  // The most bytes one read takes; each read is forwarded as one onData event.
  static constexpr std::size_t kReadBufferSize = 1024;

  // `registrar` must outlive the manager. Diagnostic lines go to `log`.
  BluetoothSerialManager(pellora::engine::PluginRegistrar& registrar,
                         std::shared_ptr<os::Bluetooth> bluetooth, std::ostream& log = std::cout);
  // Shuts down, then drops the rest.
  ~BluetoothSerialManager() override;

  // Completes once the socket is connected, or with the error; a device id that is connected
  // already completes at once and announces the connection again.
  void Connect(const std::string& device_id, const std::string& service_uuid,
               Completion result) override;
  // Closes the device's connection, if any; always completes without error.
  void Disconnect(const std::string& device_id, Completion result) override;
  // Completes once the bytes are stored to the device's socket, after every earlier send.
  void Send(const std::string& device_id, const std::vector<std::uint8_t>& data,
            Completion result) override;

  // Queue an onConnectionStateChanged or onData event to the application. Any thread.
  void PostConnectionState(const std::string& device_id, bool connected);
  void PostData(const std::string& device_id, std::vector<std::uint8_t> data);

  // Closes every connection and drops pending writes without completing them; sends no event.
  // A connect that finishes afterwards closes its socket and fails.
  void Shutdown();

 private:
  struct Connection {
    std::shared_ptr<os::StreamSocket> socket;
    std::uint64_t generation = 0;
  };
  struct WriteRequest {
    std::shared_ptr<os::StreamSocket> socket;
    std::vector<std::uint8_t> data;
    Completion completion;
  };

  void ProcessWriteQueue();

  static pellora::Task<void> ConnectFlow(std::weak_ptr<BluetoothSerialManager> manager,
                                         std::shared_ptr<os::Bluetooth> bluetooth,
                                         std::string device_id, std::string service_uuid,
                                         Completion result);
  static pellora::Task<void> ReadLoop(std::weak_ptr<BluetoothSerialManager> manager,
                                      std::shared_ptr<os::StreamSocket> socket,
                                      std::string device_id, std::uint64_t generation);
  static pellora::Task<void> WriteFlow(std::weak_ptr<BluetoothSerialManager> manager,
                                       WriteRequest request);

  UiThreadHandler ui_thread_handler_;
  kelvaro_serial::BluetoothSerialCallbackChannel callback_channel_;
  std::unordered_map<std::string, Connection> connections_;
  std::deque<WriteRequest> write_queue_;
  bool writing_ = false;
  std::uint64_t connection_counter_ = 0;
  bool shut_down_ = false;
  std::mutex mutex_;

  std::shared_ptr<os::Bluetooth> bluetooth_;
  pellora::EventLoop* loop_;
  std::ostream* log_;
};

}  // namespace kelvaro
