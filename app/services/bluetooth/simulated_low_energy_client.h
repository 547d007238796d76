#pragma once

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/services/bluetooth/low_energy_client.h"
#include "async/clock.h"
#include "async/event_loop.h"
#include "sim/virtual_low_energy_printer.h"

namespace pellora {

// How the simulated radio behaves.
struct SimulatedLowEnergyOptions {
  // Requests for permissions are refused.
  bool refusePermissions = false;
  // Starting a scan fails with this message.
  std::optional<std::string> scanFailure = std::nullopt;
  // Every device in range advertises once per interval while a scan runs.
  Duration advertisingInterval = std::chrono::milliseconds(100);
};

// A Bluetooth Low Energy client whose devices are virtual printers (and other advertisers), for
// tests, benchmarks and programs that choose it explicitly. Everything happens on the loop, in
// loop time: operations answer on a later turn or after the device's configured time, events are
// posted, and a device that never answers fails the connect after the connect limit, as the real
// client does. Loop thread only.
class SimulatedLowEnergyClient final : public LowEnergyClient {
 public:
  explicit SimulatedLowEnergyClient(EventLoop& loop, SimulatedLowEnergyOptions options = {});
  ~SimulatedLowEnergyClient() override;

  SimulatedLowEnergyOptions& options();

  // A printer in range under `deviceId`, advertising its behaviour's name.
  sim::VirtualLowEnergyPrinter& addPrinter(std::string deviceId,
                                           sim::LowEnergyBehaviour behaviour = {});
  // A printer added before. Throws std::out_of_range for any other id.
  sim::VirtualLowEnergyPrinter& printer(const std::string& deviceId);
  // A device in range that only advertises (a phone, a headset, a printer of another make).
  void addAdvertiser(std::string deviceId, std::optional<std::string> name);
  // One advertisement now, heard only while a scan runs.
  void sight(const std::string& deviceId, std::optional<std::string> name);
  // Ends the connection to a device from its side, as a printer switched off would.
  void dropLink(const std::string& deviceId);

  bool scanning() const;
  bool linked(const std::string& deviceId) const;
  // The operations called so far, in order: "requestPermissions", "startScan", "stopScan",
  // "connect {id}", "discoverServices {id}", "requestMtu {id} {mtu}", "disconnect {id}". Writes
  // are recorded by the printers.
  const std::vector<std::string>& calls() const;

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

  struct State;

 private:
  std::shared_ptr<State> state_;
};

}  // namespace pellora
