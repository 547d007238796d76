#pragma once

#include <functional>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "async/task.h"
#include "engine/value.h"
#include "kelvaro/src/channels/channel_messages.h"

namespace pellora::kelvaro {

enum class BluetoothConnectionState { connected, disconnected };

// A change of a device's connection, as the plug-in reports it.
struct BluetoothConnectionEvent {
  std::string address;
  BluetoothConnectionState state = BluetoothConnectionState::disconnected;

  bool operator==(const BluetoothConnectionEvent&) const = default;
};

// The functions the application wants called for the plug-in's events; either may be empty.
struct KelvaroCallbacks {
  std::function<void(const std::string& address, const engine::Bytes& bytes)> onData;
  std::function<void(const BluetoothConnectionEvent& event)> onConnectionStateChanged;
};

// A misuse of the client at this moment, such as a second connect to a device whose connect is
// still running.
class StateError : public std::logic_error {
 public:
  using std::logic_error::logic_error;
};

// An operation this platform's client does not offer.
class UnimplementedError : public std::logic_error {
 public:
  using std::logic_error::logic_error;
};

// What the classic-Bluetooth client of a platform offers the facade. Every operation has a
// default that fails with UnimplementedError, so a platform provides only what it can do.
class KelvaroInterface {
 public:
  KelvaroInterface() = default;
  virtual ~KelvaroInterface() = default;
  KelvaroInterface(const KelvaroInterface&) = delete;
  KelvaroInterface& operator=(const KelvaroInterface&) = delete;

  // The callbacks record the platform calls for the plug-in's events from now on.
  virtual void useCallbacks(std::shared_ptr<KelvaroCallbacks> callbacks) = 0;

  virtual Task<std::vector<BluetoothDevice>> getPairedDevices();
  virtual Task<void> connect(std::string address);
  virtual Task<void> send(std::string address, engine::Bytes bytes);
  virtual Task<void> disconnect(std::string address);
  virtual Task<void> showBluetoothAccessoryPicker();
  // Pairs the device at `address`: true when it ends up paired (or already was).
  virtual Task<bool> pair(std::string address);
  virtual Task<void> unpair(std::string address);
};

}  // namespace pellora::kelvaro
