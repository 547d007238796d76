#pragma once

#include <QSocketNotifier>
#include <functional>
#include <memory>

#include "async/completer.h"
#include "plugin/os/bluetooth.h"
#include "plugin/os/linux/serial_profile.h"

namespace kelvaro::os::bluez {

// A stream socket over the RFCOMM descriptor BlueZ hands over: connect asks BlueZ to connect
// the device's serial port through our profile; reads and writes are non-blocking on the
// descriptor and wait for readiness on the UI thread's loop, so the UI never blocks on the link.
// Failures of the descriptor carry errno. UI thread only.
class RfcommSocket final : public StreamSocket {
 public:
  // `profile_for` answers the profile of a service identifier (made on first use).
  RfcommSocket(std::shared_ptr<pellora::EventLoop> loop,
               std::function<std::shared_ptr<SerialProfile>(const QString& uuid)> profile_for);
  ~RfcommSocket() override;

  pellora::Task<void> Connect(const SerialService& service) override;
  pellora::Task<std::vector<std::uint8_t>> Read(std::size_t max_bytes) override;
  pellora::Task<void> Write(std::vector<std::uint8_t> bytes) override;
  void Close() override;

 private:
  enum class Wait { read, write };
  pellora::Task<void> WaitFor(Wait which);
  void Wake(Wait which);
  void ShutDownLink();

  std::shared_ptr<pellora::EventLoop> loop_;
  std::function<std::shared_ptr<SerialProfile>(const QString& uuid)> profile_for_;
  std::shared_ptr<SerialProfile> profile_;
  QString device_path_;
  int fd_ = -1;
  bool closed_ = false;
  std::unique_ptr<QSocketNotifier> readable_;
  std::unique_ptr<QSocketNotifier> writable_;
  std::optional<pellora::Completer<void>> read_waiter_;
  std::optional<pellora::Completer<void>> write_waiter_;
  // What BlueZ's RequestDisconnection runs: shuts the link down, so reads see its end.
  std::shared_ptr<std::function<void()>> release_;
};

}  // namespace kelvaro::os::bluez
