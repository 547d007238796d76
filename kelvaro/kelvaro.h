#pragma once

#include <functional>
#include <string>
#include <vector>

#include "async/task.h"
#include "engine/binary_messenger.h"
#include "engine/value.h"
#include "kelvaro/src/channels/channel_messages.h"
#include "kelvaro/src/kelvaro_interface.h"

namespace pellora::kelvaro {

// The application's classic-Bluetooth client: paired devices, the system's pairing picker, and
// serial connections to devices by address, carried out by the plug-in.
//
// The operations are static because the application has exactly one client. It works on the
// messenger the host gave the application: attach it once at start; detach drops the client and
// the callbacks (tests attach a fresh messenger per test and detach at its end, before the
// messenger goes). Loop thread only.
class Kelvaro {
 public:
  using DataCallback = std::function<void(const std::string& address, const engine::Bytes& bytes)>;
  using StateCallback = std::function<void(const BluetoothConnectionEvent& event)>;

  Kelvaro() = delete;

  static void attach(engine::BinaryMessenger& messenger);
  static void detach();

  static Task<std::vector<BluetoothDevice>> getPairedDevices();
  // Opens the device's serial port; completes when it is open. A second connect to an address
  // whose connect still runs fails at once with StateError.
  static Task<void> connect(std::string address);
  static Task<void> send(std::string address, engine::Bytes bytes);
  static Task<void> disconnect(std::string address);
  // Completes when the picker flow has ended.
  static Task<void> showBluetoothAccessoryPicker();
  // Pairs the device at `address` (the plug-in asks the user for what the device needs): true
  // when it ends up paired. Unpairing fails when the device is not paired.
  static Task<bool> pair(std::string address);
  static Task<void> unpair(std::string address);

  // The function called with every chunk of bytes a connected device sends, or none.
  static void onData(DataCallback callback);
  // The function called when a device connects or disconnects, or none.
  static void onConnectionStateChanged(StateCallback callback);

 private:
  static KelvaroInterface& platform();
};

}  // namespace pellora::kelvaro
