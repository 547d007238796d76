#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "app/core/subscription.h"
#include "async/task.h"

namespace pellora {

// A failure of the Low Energy client (no adapter, scan refused, connect timed out, write
// refused, …), with a message that says what went wrong.
class LowEnergyError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// One advertisement seen while scanning.
struct LowEnergyScanResult {
  // The client's identifier of the device (its address on Linux and Windows).
  std::string deviceId;
  // The advertised name, if the device advertised one.
  std::optional<std::string> name;
};

struct CharacteristicProperties {
  bool read = false;
  bool write = false;
  bool writeWithoutResponse = false;
  bool notify = false;
  bool indicate = false;

  bool operator==(const CharacteristicProperties&) const = default;
};

struct LowEnergyCharacteristic {
  std::string uuid;
  CharacteristicProperties properties;
};

struct LowEnergyService {
  std::string uuid;
  std::vector<LowEnergyCharacteristic> characteristics;
};

// The Bluetooth Low Energy client of the platform: what the printer transport needs of it and
// nothing more. Operations run on the application's event loop, and events (scan results,
// connection changes) are delivered on it. Failures are LowEnergyError unless stated.
class LowEnergyClient {
 public:
  static constexpr int kConnectLimitSeconds = 60;

  LowEnergyClient() = default;
  virtual ~LowEnergyClient() = default;
  LowEnergyClient(const LowEnergyClient&) = delete;
  LowEnergyClient& operator=(const LowEnergyClient&) = delete;

  // Asks for the permissions Bluetooth needs; fails when they are refused.
  virtual Task<void> requestPermissions() = 0;

  // Every advertisement seen while a scan runs, until the subscription ends.
  virtual Subscription scanResults(std::function<void(const LowEnergyScanResult&)> listener) = 0;
  // Starts scanning for every device, without any filter.
  virtual Task<void> startScan() = 0;
  virtual Task<void> stopScan() = 0;

  // The connection changes of one device (true: connected), until the subscription ends.
  virtual Subscription connectionState(const std::string& deviceId,
                                       std::function<void(bool connected)> listener) = 0;
  // Connects; fails when no connection is made within kConnectLimitSeconds.
  virtual Task<void> connect(std::string deviceId) = 0;
  virtual Task<std::vector<LowEnergyService>> discoverServices(std::string deviceId) = 0;
  // Asks for an MTU and returns the MTU in effect.
  virtual Task<int> requestMtu(std::string deviceId, int mtu) = 0;
  // Writes `bytes` to a characteristic. The bytes are read while the write runs, so they must
  // stay unchanged until it completes.
  virtual Task<void> write(std::string deviceId, std::string service, std::string characteristic,
                           std::span<const std::uint8_t> bytes, bool withoutResponse) = 0;
  virtual Task<void> disconnect(std::string deviceId) = 0;
};

}  // namespace pellora
