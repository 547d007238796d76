#pragma once

#include <QDBusConnection>
#include <chrono>
#include <map>
#include <memory>

#include "plugin/os/bluetooth.h"
#include "plugin/os/linux/bluez_objects.h"
#include "plugin/os/linux/discovery_session.h"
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
    std::chrono::milliseconds pass_time{10240};
    // How long a pairing may wait for the user and the device.
    std::chrono::milliseconds pairing_timeout{120000};
    // How long a short discovery looks for a device BlueZ does not hold (it forgets a device
    // once unpaired, and knows only what it has seen since it started): one inquiry window.
    std::chrono::milliseconds seek_time{10240};
  };

  explicit BluezBluetooth(QDBusConnection bus);
  BluezBluetooth(QDBusConnection bus, Options options);
  ~BluezBluetooth() override;

  pellora::Task<std::optional<DeviceRecord>> DeviceFromAddress(BluetoothAddress address) override;
  pellora::Task<std::vector<std::string>> FindSerialServices(const DeviceRecord& device,
                                                             const Guid& service) override;
  pellora::Task<std::optional<SerialService>> OpenSerialService(const std::string& id) override;
  std::shared_ptr<StreamSocket> CreateStreamSocket() override;
  std::optional<WindowsVersion> GetWindowsVersion() const override;
  std::shared_ptr<DeviceWatcher> CreateDeviceWatcher(DeviceSelector selector,
                                                     DeviceWatcherHandlers handlers) override;
  std::vector<DeviceInformation> PairedClassicDevices() override;
  pellora::Task<PairingResultStatus> PairWithSystemUi(const DeviceRecord& device) override;
  pellora::Task<PairingResultStatus> PairCustom(const DeviceRecord& device, unsigned kinds,
                                                ProtectionLevel minimum,
                                                PairingRequestedHandler on_request) override;
  pellora::Task<UnpairingResultStatus> Unpair(const DeviceRecord& device) override;
  bool HasDevicePicker() const override;
  pellora::Task<std::optional<DeviceInformation>> PickSingleDevice(PickerRect where) override;

 private:
  pellora::Task<PairingResultStatus> Pair(const DeviceRecord& device, unsigned kinds,
                                          PairingRequestedHandler on_request, bool own_agent);
  std::shared_ptr<SerialProfile> ProfileFor(const QString& uuid);
  // BlueZ's object tree as it is now.
  pellora::Task<ObjectTree> ReadTree();
  // Reads the tree, chooses the adapter in use and finds the device at `address` on it.
  pellora::Task<DeviceLookup> LookUp(BluetoothAddress address);
  // The same, except that when BlueZ holds no such device a short discovery looks for it first.
  pellora::Task<DeviceLookup> Seek(BluetoothAddress address);

  QDBusConnection bus_;
  Options options_;
  std::shared_ptr<pellora::EventLoop> loop_;
  QString base_path_;
  std::shared_ptr<DiscoverySession> discovery_;
  std::map<QString, std::shared_ptr<SerialProfile>> profiles_;
  int agents_ = 0;
};

// The outcome of a pairing that BlueZ refused with this error code (bluez_errors.h).
PairingResultStatus PairingStatusOf(std::int32_t code);

}  // namespace kelvaro::os::bluez
