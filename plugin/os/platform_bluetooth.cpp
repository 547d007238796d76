#include "plugin/os/platform_bluetooth.h"

namespace kelvaro::os {

namespace {

[[noreturn]] void unavailable() {
  throw OsError(failure::kNotImplemented, kNoBackendText);
}

class NoSocket final : public StreamSocket {
 public:
  pellora::Task<void> connect(const SerialService&) override {
    unavailable();
    co_return;
  }
  pellora::Task<std::vector<std::uint8_t>> read(std::size_t) override {
    unavailable();
    co_return std::vector<std::uint8_t>{};
  }
  pellora::Task<void> write(std::vector<std::uint8_t>) override {
    unavailable();
    co_return;
  }
  void close() override {}
};

// No classic-Bluetooth back-end: every lookup fails, so no socket is ever connected.
class NoBluetooth final : public Bluetooth {
 public:
  pellora::Task<std::optional<DeviceRecord>> deviceFromAddress(BluetoothAddress) override {
    unavailable();
    co_return std::nullopt;
  }
  pellora::Task<std::vector<std::string>> findSerialServices(const DeviceRecord&,
                                                             const Guid&) override {
    unavailable();
    co_return std::vector<std::string>{};
  }
  pellora::Task<std::optional<SerialService>> openSerialService(const std::string&) override {
    unavailable();
    co_return std::nullopt;
  }
  std::shared_ptr<StreamSocket> createStreamSocket() override {
    return std::make_shared<NoSocket>();
  }
  std::optional<WindowsVersion> windowsVersion() const override { return std::nullopt; }
};

}  // namespace

std::shared_ptr<Bluetooth> platformBluetooth() {
  return std::make_shared<NoBluetooth>();
}

}  // namespace kelvaro::os
