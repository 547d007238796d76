/*
 * Keeps a stream socket per connected device and reports results, received data and connection
 * changes to the application. Connect starts ConnectFlow, which stores the new socket and then
 * starts a ReadLoop for it; Send queues requests that WriteFlow writes one at a time across all
 * devices. The table, the queue and the flags are guarded by mutex_, which is released before
 * sockets are closed or completions called. The flows hold the manager only weakly while they
 * wait, so it must be owned by a shared_ptr for them to do their work.
 */
#include "plugin/bluetooth_serial_manager.h"

#include <ostream>
#include <utility>

#include "async/spawn.h"
#include "plugin/serial_identifiers.h"

namespace kelvaro {

using kelvaro_serial::ChannelError;

namespace {

// A ChannelError that ends the connect flow early.
struct ConnectRefused {
  ChannelError error;
};

ChannelError ShuttingDown() {
  return ChannelError("Failed", "Serial manager is shutting down");
}
ChannelError DeviceNotFound() {
  return ChannelError("NotFound", "Device not found");
}
ChannelError NotConnected() {
  return ChannelError("NotFound", "Device not connected");
}
ChannelError SendFailed() {
  return ChannelError("Failed", "Failed to send data");
}
ChannelError UnknownError() {
  return ChannelError("Unknown error", "");
}

ChannelError ServiceNotFound(const std::string& service_uuid, const std::string& device_id) {
  return ChannelError("ServiceNotFound", "Service " + service_uuid + " not found on " + device_id);
}

ChannelError ServiceNotAccessible(const std::string& service_uuid) {
  return ChannelError("ServiceNotFound", "Failed to access service " + service_uuid);
}

// A system failure as the application sees it: the code in signed decimal and the system's text.
ChannelError SystemFailure(const os::OsError& error) {
  return ChannelError(std::to_string(error.Code()), error.Message());
}

void LogReadLoopEnded(std::ostream& log, const std::string& device_id, const std::string& why) {
  log << "Serial read loop ended for " << device_id << ": " << why << std::endl;
}

void LogSendFailed(std::ostream& log, const std::string& why) {
  log << "Send failed: " << why << std::endl;
}

// Closing is best effort: a socket that fails to close is given up all the same.
void CloseQuietly(os::StreamSocket& socket) {
  try {
    socket.Close();
  } catch (...) {
  }
}

// The connect steps up to a connected socket. The identifier is checked before the address, so a
// request with both wrong reports the identifier.
pellora::Task<std::shared_ptr<os::StreamSocket>> OpenSocket(os::Bluetooth& bluetooth,
                                                            const std::string& device_id,
                                                            const std::string& service_uuid) {
  const auto service_id = ParseServiceUuid(service_uuid);
  if (service_id.HasError()) throw ConnectRefused{service_id.Error()};
  // Both texts are parsed before the first Bluetooth call, so a malformed request costs no lookup.
  const auto address = ParseDeviceAddress(device_id);
  if (address.HasError()) throw ConnectRefused{address.Error()};

  const auto device = co_await bluetooth.DeviceFromAddress(address.Value());
  if (!device) throw ConnectRefused{DeviceNotFound()};
  const auto services = co_await bluetooth.FindSerialServices(*device, service_id.Value());
  if (services.empty()) throw ConnectRefused{ServiceNotFound(service_uuid, device_id)};
  const auto service = co_await bluetooth.OpenSerialService(services.front());
  if (!service) throw ConnectRefused{ServiceNotAccessible(service_uuid)};

  // Created last, so none of the refusals above leaves a socket behind to close.
  auto socket = bluetooth.CreateStreamSocket();
  co_await socket->Connect(*service);
  co_return socket;
}

}  // namespace

BluetoothSerialManager::BluetoothSerialManager(pellora::engine::PluginRegistrar& registrar,
                                               std::shared_ptr<os::Bluetooth> bluetooth,
                                               std::ostream& log)
    : ui_thread_handler_(registrar),
      callback_channel_(registrar.messenger()),
      bluetooth_(std::move(bluetooth)),
      loop_(&registrar.messenger().loop()),
      log_(&log) {}

BluetoothSerialManager::~BluetoothSerialManager() {
  // By now the weak pointers held by running flows have expired, so none of them can reach this
  // object while its sockets are being closed.
  Shutdown();
}

void BluetoothSerialManager::Connect(const std::string& device_id, const std::string& service_uuid,
                                     Completion result) {
  bool connected = false;
  {
    std::lock_guard lock(mutex_);
    connected = connections_.contains(device_id);
  }
  // A device already in the table succeeds at once on its existing socket, whatever service is
  // asked for, and its connected state is announced again.
  if (connected) {
    PostConnectionState(device_id, true);
    result(std::nullopt);
    return;
  }
  // The lock covered only the lookup, so two connects to one device can both get here. ConnectFlow
  // settles that by letting the later one replace the earlier socket.
  pellora::spawn(*loop_, ConnectFlow(weak_from_this(), bluetooth_, device_id, service_uuid,
                                     std::move(result)));
}

// The identifiers are taken by value because the coroutine outlives the references Connect was
// given. The manager is held weakly so that a slow connect does not keep it alive.
pellora::Task<void> BluetoothSerialManager::ConnectFlow(
    std::weak_ptr<BluetoothSerialManager> manager, std::shared_ptr<os::Bluetooth> bluetooth,
    std::string device_id, std::string service_uuid, Completion result) {
  if (manager.expired()) {
    result(ShuttingDown());
    co_return;
  }
  std::shared_ptr<os::StreamSocket> socket;
  std::optional<ChannelError> failure;
  try {
    socket = co_await OpenSocket(*bluetooth, device_id, service_uuid);
  } catch (const ConnectRefused& refused) {
    failure = refused.error;
  } catch (const os::OsError& error) {
    failure = SystemFailure(error);
  } catch (...) {
    failure = UnknownError();
  }
  // The completion runs outside the try block, so an exception it throws is not mistaken for a
  // failed connect and answered a second time.
  if (failure) {
    result(std::move(*failure));
    co_return;
  }

  // The manager may have shut down while the system was connecting: the new socket must not be
  // left open with nobody to close it.
  const auto self = manager.lock();
  std::uint64_t generation = 0;
  std::shared_ptr<os::StreamSocket> replaced;
  bool stored = false;
  if (self) {
    std::lock_guard lock(self->mutex_);
    // Tested under the same lock in which Shutdown empties the table. A socket is therefore either
    // stored in time for Shutdown to close it or turned away here and closed below.
    if (!self->shut_down_) {
      // Tells successive connections to one device apart. Say the first is stored as 5 and a
      // second replaces it as 6: when the first loop ends, it finds 6 instead of its own 5, leaves
      // the entry alone and reports no disconnection.
      generation = ++self->connection_counter_;
      Connection& entry = self->connections_[device_id];
      replaced = std::exchange(entry.socket, socket);
      entry.generation = generation;
      stored = true;
    }
  }
  if (!stored) {
    CloseQuietly(*socket);
    result(ShuttingDown());
    co_return;
  }
  if (replaced) CloseQuietly(*replaced);
  // Posted before the read loop starts, so the application's connected event is handed over ahead
  // of the first data.
  self->PostConnectionState(device_id, true);
  result(std::nullopt);
  pellora::spawn(*self->loop_, ReadLoop(manager, std::move(socket), device_id, generation));
}

pellora::Task<void> BluetoothSerialManager::ReadLoop(std::weak_ptr<BluetoothSerialManager> manager,
                                                     std::shared_ptr<os::StreamSocket> socket,
                                                     std::string device_id,
                                                     std::uint64_t generation) {
  if (manager.expired()) co_return;
  std::optional<std::string> system_failure;
  try {
    for (;;) {
      std::vector<std::uint8_t> bytes = co_await socket->Read(kReadBufferSize);
      // Nothing read: the peer closed the stream.
      if (bytes.empty()) break;
      // Locked anew for each chunk and released before the next read, so an idle connection does
      // not keep the manager alive.
      const auto self = manager.lock();
      if (!self) co_return;
      self->PostData(device_id, std::move(bytes));
    }
  } catch (const os::OsError& error) {
    // Only kept here, because the log belongs to the manager, which has to be locked first. An end
    // without a system failure, such as the peer closing the stream, is not logged.
    system_failure = error.Message();
  } catch (...) {
  }

  const auto self = manager.lock();
  if (!self) co_return;
  if (system_failure) LogReadLoopEnded(*self->log_, device_id, *system_failure);
  // Only this loop's own connection goes: a newer connect may have replaced it already.
  bool removed = false;
  {
    std::lock_guard lock(self->mutex_);
    const auto found = self->connections_.find(device_id);
    // After a Disconnect or Shutdown the entry is already gone, so the loop posts no disconnection
    // of its own.
    if (found != self->connections_.end() && found->second.generation == generation) {
      self->connections_.erase(found);
      removed = true;
    }
  }
  if (removed) self->PostConnectionState(device_id, false);
}

// Takes the entry out of the table before closing the socket, so the read loop that ends as a
// result finds nothing to remove and the disconnection is reported once. A device that is not
// connected completes successfully without an event.
void BluetoothSerialManager::Disconnect(const std::string& device_id, Completion result) {
  std::shared_ptr<os::StreamSocket> socket;
  {
    std::lock_guard lock(mutex_);
    const auto found = connections_.find(device_id);
    if (found != connections_.end()) {
      socket = std::move(found->second.socket);
      connections_.erase(found);
    }
  }
  if (socket) {
    CloseQuietly(*socket);
    PostConnectionState(device_id, false);
  }
  result(std::nullopt);
}

void BluetoothSerialManager::Send(const std::string& device_id,
                                  const std::vector<std::uint8_t>& data, Completion result) {
  std::shared_ptr<os::StreamSocket> socket;
  {
    std::lock_guard lock(mutex_);
    const auto found = connections_.find(device_id);
    if (found != connections_.end()) socket = found->second.socket;
  }
  if (!socket) {
    result(NotConnected());
    return;
  }
  {
    std::lock_guard lock(mutex_);
    // The request holds its own copy of the data and a share in the socket. If the device
    // reconnects while it is queued, it is still written to the socket that was current when Send
    // was called.
    write_queue_.push_back(WriteRequest{std::move(socket), data, std::move(result)});
  }
  ProcessWriteQueue();
}

// Called after each queued request and after each finished write. With A, B and C sent while A is
// still being written, the calls for B and C return at `writing_`; when A ends, WriteFlow clears
// the flag and calls here again, which takes B.
void BluetoothSerialManager::ProcessWriteQueue() {
  // Without a shared owner WriteFlow could not lock the manager to clear `writing_`, so no write
  // is started.
  if (weak_from_this().expired()) return;
  WriteRequest request;
  {
    std::lock_guard lock(mutex_);
    if (writing_ || write_queue_.empty()) return;
    // The flag is set under the lock that tested it, so two callers cannot both start a write.
    writing_ = true;
    request = std::move(write_queue_.front());
    write_queue_.pop_front();
  }
  pellora::spawn(*loop_, WriteFlow(weak_from_this(), std::move(request)));
}

pellora::Task<void> BluetoothSerialManager::WriteFlow(std::weak_ptr<BluetoothSerialManager> manager,
                                                      WriteRequest request) {
  std::optional<ChannelError> failure;
  std::optional<std::string> system_failure;
  try {
    co_await request.socket->Write(std::move(request.data));
  } catch (const os::OsError& error) {
    system_failure = error.Message();
    failure = SendFailed();
  } catch (...) {
    failure = SendFailed();
  }
  // Locked only after the write, so a pending write does not prolong the manager's life. The
  // completion below is called even if the manager is gone.
  const auto self = manager.lock();
  if (self && system_failure) LogSendFailed(*self->log_, *system_failure);
  // A failed write leaves the connection as it is; the next request goes ahead regardless.
  request.completion(std::move(failure));
  if (!self) co_return;
  {
    std::lock_guard lock(self->mutex_);
    // Cleared after the completion has run, so a Send made from inside it only joins the queue and
    // is picked up by the call below.
    self->writing_ = false;
  }
  self->ProcessWriteQueue();
}

void BluetoothSerialManager::PostConnectionState(const std::string& device_id, bool connected) {
  std::weak_ptr<BluetoothSerialManager> manager = weak_from_this();
  if (manager.expired()) return;
  // The task finds the manager again when it runs: one that is gone by then sends nothing.
  ui_thread_handler_.Post([manager = std::move(manager), device_id, connected] {
    if (const auto self = manager.lock()) {
      self->callback_channel_.OnConnectionStateChanged(
          device_id, connected, [] {}, kelvaro_serial::LogConnectionStateError(*self->log_));
    }
  });
}

void BluetoothSerialManager::PostData(const std::string& device_id,
                                      std::vector<std::uint8_t> data) {
  std::weak_ptr<BluetoothSerialManager> manager = weak_from_this();
  if (manager.expired()) return;
  // The task owns the bytes, since the read loop goes on to its next chunk without waiting for it.
  ui_thread_handler_.Post([manager = std::move(manager), device_id, data = std::move(data)] {
    if (const auto self = manager.lock()) {
      self->callback_channel_.OnData(
          device_id, data, [] {}, kelvaro_serial::LogDataError(*self->log_));
    }
  });
}

// Moves the table and the queue out under the lock and closes the sockets after releasing it.
// Later sends find no connection, a connect still running sees `shut_down_` and closes its own
// socket, and a second call finds nothing left to do.
void BluetoothSerialManager::Shutdown() {
  std::unordered_map<std::string, Connection> connections;
  std::deque<WriteRequest> dropped;
  {
    std::lock_guard lock(mutex_);
    connections.swap(connections_);
    dropped.swap(write_queue_);
    shut_down_ = true;
  }
  for (auto& [device_id, connection] : connections) CloseQuietly(*connection.socket);
  // `dropped` goes here: the completions of pending writes are never called.
}

}  // namespace kelvaro
