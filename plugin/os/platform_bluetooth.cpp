#include "plugin/os/platform_bluetooth.h"

#if defined(__linux__)
#include <QCoreApplication>
#include <QDBusConnection>

#include "plugin/os/linux/bluez_bluetooth.h"
#endif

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

// No classic-Bluetooth back-end: every lookup, search and pairing fails, so no socket is ever
// connected. It has no device picker of its own.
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
  std::shared_ptr<DeviceWatcher> createDeviceWatcher(DeviceSelector,
                                                     DeviceWatcherHandlers) override {
    unavailable();
  }
  std::vector<DeviceInformation> pairedClassicDevices() override { unavailable(); }
  pellora::Task<PairingResultStatus> pairWithSystemUi(const DeviceRecord&) override {
    unavailable();
    co_return kPaired;
  }
  pellora::Task<PairingResultStatus> pairCustom(const DeviceRecord&, unsigned, ProtectionLevel,
                                                PairingRequestedHandler) override {
    unavailable();
    co_return kPaired;
  }
  pellora::Task<UnpairingResultStatus> unpair(const DeviceRecord&) override {
    unavailable();
    co_return 0;
  }
  bool hasDevicePicker() const override { return false; }
  pellora::Task<std::optional<DeviceInformation>> pickSingleDevice(PickerRect) override {
    unavailable();
    co_return std::nullopt;
  }
};

}  // namespace

std::shared_ptr<Bluetooth> platformBluetooth() {
#if defined(__linux__)
  // QtDBus needs a Qt application; so does the loop the back-end completes its work on.
  if (QCoreApplication::instance() != nullptr) {
    return std::make_shared<bluez::BluezBluetooth>(QDBusConnection::systemBus());
  }
#endif
  return unsupportedBluetooth();
}

std::shared_ptr<Bluetooth> unsupportedBluetooth() {
  return std::make_shared<NoBluetooth>();
}

}  // namespace kelvaro::os
