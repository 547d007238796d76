#pragma once

#include <QDBusConnection>
#include <chrono>
#include <memory>
#include <optional>
#include <string>

#include "app/services/bluetooth/low_energy_client.h"
#include "async/event_loop.h"

namespace pellora {

// The Low Energy client on Qt Bluetooth (BlueZ on Linux). Must run on a Qt event loop on the
// thread that made it.
//
// Qt Bluetooth scans, connects and disconnects. The rest goes to BlueZ over D-Bus (`bus`), where
// Qt falls short:
// - Services come from BlueZ's object tree, as BlueZ resolved them on connecting; nothing is read
//   from the device (Qt's discovery reads every readable value).
// - Writes are BlueZ's WriteValue, with or without response, and each is finished only when
//   BlueZ has answered it: Qt answers a write without response at once and reports a refusal
//   later, or never.
// - BlueZ negotiates the MTU itself and Qt cannot ask for one there: requestMtu answers the
//   smaller of the MTU asked for and the MTU BlueZ reports for the device's characteristics
//   (GattCharacteristic1 "MTU"), and fails when BlueZ cannot be asked.
// - BlueZ forgets a device seen only in a scan soon after the scan; connecting to a device it no
//   longer holds scans for it first, for up to kFindAgainSeconds, within the connect limit.
// - Scan results are advertisements seen by this scan: the devices BlueZ already held when the
//   scan started are not results until they are heard again.
//
// Qt gives a connect no time limit, so this client gives up after the connect limit; every other
// wait for the radio has its own limit as well, so no operation hangs.
class QtLowEnergyClient final : public LowEnergyClient {
 public:
  static constexpr int kStepLimitSeconds = 30;
  static constexpr int kBusLimitMs = 5000;
  static constexpr int kFindAgainSeconds = 10;
  static constexpr std::chrono::milliseconds kStopSettleLimit{1000};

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

  // The name the device advertises, as BlueZ holds it (none when it advertises none); a device
  // BlueZ does not hold is scanned for first, as when connecting. Fails when it is not found.
  Task<std::optional<std::string>> advertisedName(std::string deviceId);

  struct Impl;

 private:
  std::shared_ptr<Impl> impl_;
};

}  // namespace pellora
