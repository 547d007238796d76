#pragma once

#include <QDBusConnection>
#include <memory>

#include "async/event_loop.h"
#include "app/services/bluetooth/low_energy_client.h"

namespace pellora {

// The Low Energy client on Qt Bluetooth (BlueZ on Linux, the system's own on Windows): scanning
// with QBluetoothDeviceDiscoveryAgent, connections, service discovery and writes with
// QLowEnergyController. Must run on a Qt event loop on the thread that made it.
//
// Qt gives a connect no time limit, so this client gives up after the connect limit; every other wait
// for the radio has its own limit as well, so no operation hangs. BlueZ negotiates the MTU itself
// and Qt cannot ask for one there: requestMtu answers the smaller of the MTU asked for and the MTU
// BlueZ reports for the device's characteristics (GattCharacteristic1 "MTU" on `bus`), and fails
// when BlueZ cannot be asked.
class QtLowEnergyClient final : public LowEnergyClient {
 public:
  static constexpr int kStepLimitSeconds = 30;
  static constexpr int kBusLimitMs = 5000;

  explicit QtLowEnergyClient(EventLoop& loop, QDBusConnection bus = QDBusConnection::systemBus());
  ~QtLowEnergyClient() override;

  Task<void> requestPermissions() override;
  Subscription scanResults(std::function<void(const LowEnergyScanResult&)> listener) override;
  Task<void> startScan() override;
  Task<void> stopScan() override;
  Subscription connectionState(const std::string& deviceId,
                               std::function<void(bool connected)> listener) override;
  Task<void> connect(std::string deviceId) override;
  Task<std::vector<LowEnergyService>> discoverServices(std::string deviceId) override;
  Task<int> requestMtu(std::string deviceId, int mtu) override;
  Task<void> write(std::string deviceId, std::string service, std::string characteristic,
                   std::span<const std::uint8_t> bytes, bool withoutResponse) override;
  Task<void> disconnect(std::string deviceId) override;

  struct Impl;

 private:
  std::shared_ptr<Impl> impl_;
};

}  // namespace pellora
