#include "plugin/os/platform_bluetooth.h"

#if defined(KELVARO_OS_BLUEZ)
#include <QCoreApplication>
#include <QDBusConnection>

#include "plugin/os/linux/bluez_bluetooth.h"
#endif

namespace kelvaro::os {

namespace {

[[noreturn]] void Unavailable() {
  throw OsError(failure::kNotImplemented, kNoBackendText);
}

class NoSocket final : public StreamSocket {
 public:
  pellora::Task<void> Connect(const SerialService&) override {
    Unavailable();
    co_return;
  }
  pellora::Task<std::vector<std::uint8_t>> Read(std::size_t) override {
    Unavailable();
    co_return std::vector<std::uint8_t>{};
  }
  pellora::Task<void> Write(std::vector<std::uint8_t>) override {
    Unavailable();
    co_return;
  }
  void Close() override {}
};

// No classic-Bluetooth back-end: every lookup, search and pairing fails, so no socket is ever
// connected. It has no device picker of its own.
class NoBluetooth final : public Bluetooth {
 public:
  pellora::Task<std::optional<DeviceRecord>> DeviceFromAddress(BluetoothAddress) override {
    Unavailable();
    co_return std::nullopt;
  }
  pellora::Task<std::vector<std::string>> FindSerialServices(const DeviceRecord&,
                                                             const Guid&) override {
    Unavailable();
    co_return std::vector<std::string>{};
  }
  pellora::Task<std::optional<SerialService>> OpenSerialService(const std::string&) override {
    Unavailable();
    co_return std::nullopt;
  }
  std::shared_ptr<StreamSocket> CreateStreamSocket() override {
    return std::make_shared<NoSocket>();
  }
  std::optional<WindowsVersion> GetWindowsVersion() const override { return std::nullopt; }
  std::shared_ptr<DeviceWatcher> CreateDeviceWatcher(DeviceSelector,
                                                     DeviceWatcherHandlers) override {
    Unavailable();
  }
  std::vector<DeviceInformation> PairedClassicDevices() override { Unavailable(); }
  pellora::Task<PairingResultStatus> PairWithSystemUi(const DeviceRecord&) override {
    Unavailable();
    co_return PairingResultStatus::paired;
  }
  pellora::Task<PairingResultStatus> PairCustom(const DeviceRecord&, unsigned, ProtectionLevel,
                                                PairingRequestedHandler) override {
    Unavailable();
    co_return PairingResultStatus::paired;
  }
  pellora::Task<UnpairingResultStatus> Unpair(const DeviceRecord&) override {
    Unavailable();
    co_return UnpairingResultStatus::unpaired;
  }
  bool HasDevicePicker() const override { return false; }
  pellora::Task<std::optional<DeviceInformation>> PickSingleDevice(PickerRect) override {
    Unavailable();
    co_return std::nullopt;
  }
};

}  // namespace

std::shared_ptr<Bluetooth> PlatformBluetooth() {
#if defined(KELVARO_OS_BLUEZ)
  // QtDBus needs a Qt application; so does the loop the back-end completes its work on.
  if (QCoreApplication::instance() != nullptr) {
    // A system-bus connection of the plug-in's own: BlueZ keeps one discovery session per bus
    // client, and the Low Energy path (Qt Bluetooth, on the shared system-bus connection) scans
    // too; each would otherwise start and end the other's discovery.
    return std::make_shared<bluez::BluezBluetooth>(
        QDBusConnection::connectToBus(QDBusConnection::SystemBus, QStringLiteral("kelvaro-bluez")));
  }
#endif
  return UnsupportedBluetooth();
}

std::shared_ptr<Bluetooth> UnsupportedBluetooth() {
  return std::make_shared<NoBluetooth>();
}

}  // namespace kelvaro::os
