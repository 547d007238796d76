#pragma once

#include <QDBusConnection>
#include <chrono>
#include <map>
#include <memory>

#include "plugin/os/bluetooth.h"
#include "plugin/os/linux/serial_profile.h"

namespace kelvaro::os::bluez {

// The classic-Bluetooth services of Linux, on BlueZ's D-Bus API (org.bluez on the system bus):
// device records from ObjectManager, the watcher over Adapter1 discovery, pairing through
// Device1.Pair with an agent of ours, unpairing through Adapter1.RemoveDevice, and serial
// connections through a client profile and Device1.ConnectProfile (see serial_profile.h).
//
// It works on the adapter in use: the first switched-on adapter in BlueZ's path order. Device
// ids are association-endpoint ids made of that adapter's address and the device's.
//
// Failures carry errno (socket calls) or the codes of bluez_errors.h (D-Bus errors), with the
// system's text. Made and used on a thread that runs a Qt event loop (the UI thread): every
// continuation runs there, and no call blocks it except the ones the contract says block.
class BluezBluetooth final : public Bluetooth {
 public:
  struct Options {
    // How long one enumeration pass of a watcher lasts: about one classic inquiry.
    std::chrono::milliseconds passTime{10240};
    // How long a pairing may wait for the user and the device.
    std::chrono::milliseconds pairingTimeout{120000};
  };

  explicit BluezBluetooth(QDBusConnection bus);
  BluezBluetooth(QDBusConnection bus, Options options);
  ~BluezBluetooth() override;

  pellora::Task<std::optional<DeviceRecord>> deviceFromAddress(BluetoothAddress address) override;
  pellora::Task<std::vector<std::string>> findSerialServices(const DeviceRecord& device,
                                                             const Guid& service) override;
  pellora::Task<std::optional<SerialService>> openSerialService(const std::string& id) override;
  std::shared_ptr<StreamSocket> createStreamSocket() override;
  std::optional<WindowsVersion> windowsVersion() const override;
  std::shared_ptr<DeviceWatcher> createDeviceWatcher(DeviceSelector selector,
                                                     DeviceWatcherHandlers handlers) override;
  std::vector<DeviceInformation> pairedClassicDevices() override;
  pellora::Task<PairingResultStatus> pairWithSystemUi(const DeviceRecord& device) override;
  pellora::Task<PairingResultStatus> pairCustom(const DeviceRecord& device, unsigned kinds,
                                                ProtectionLevel minimum,
                                                PairingRequestedHandler onRequest) override;
  pellora::Task<UnpairingResultStatus> unpair(const DeviceRecord& device) override;
  bool hasDevicePicker() const override;
  pellora::Task<std::optional<DeviceInformation>> pickSingleDevice(PickerRect where) override;

 private:
  pellora::Task<PairingResultStatus> pair(const DeviceRecord& device, unsigned kinds,
                                          PairingRequestedHandler onRequest, bool ownAgent);
  std::shared_ptr<SerialProfile> profileFor(const QString& uuid);

  QDBusConnection bus_;
  Options options_;
  std::shared_ptr<pellora::EventLoop> loop_;
  QString basePath_;
  std::map<QString, std::shared_ptr<SerialProfile>> profiles_;
  int agents_ = 0;
};

// The outcome of a pairing that BlueZ refused with this error code (bluez_errors.h).
PairingResultStatus pairingStatusOf(std::int32_t code);

}  // namespace kelvaro::os::bluez
