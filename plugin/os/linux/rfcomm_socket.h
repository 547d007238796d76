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
  // `profileFor` answers the profile of a service identifier (made on first use).
  RfcommSocket(std::shared_ptr<pellora::EventLoop> loop,
               std::function<std::shared_ptr<SerialProfile>(const QString& uuid)> profileFor);
  ~RfcommSocket() override;

  pellora::Task<void> connect(const SerialService& service) override;
  pellora::Task<std::vector<std::uint8_t>> read(std::size_t maxBytes) override;
  pellora::Task<void> write(std::vector<std::uint8_t> bytes) override;
  void close() override;

 private:
  enum class Wait { read, write };
  pellora::Task<void> waitFor(Wait which);
  void wake(Wait which);
  void shutDownLink();

  std::shared_ptr<pellora::EventLoop> loop_;
  std::function<std::shared_ptr<SerialProfile>(const QString& uuid)> profileFor_;
  std::shared_ptr<SerialProfile> profile_;
  int fd_ = -1;
  bool closed_ = false;
  std::unique_ptr<QSocketNotifier> readable_;
  std::unique_ptr<QSocketNotifier> writable_;
  std::optional<pellora::Completer<void>> readWaiter_;
  std::optional<pellora::Completer<void>> writeWaiter_;
  // What BlueZ's RequestDisconnection runs: shuts the link down, so reads see its end.
  std::shared_ptr<std::function<void()>> release_;
};

}  // namespace kelvaro::os::bluez
