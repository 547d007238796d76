#pragma once

#include <memory>
#include <string>
#include <vector>

#include "async/task.h"
#include "engine/binary_messenger.h"
#include "kelvaro/src/channels/channel_messages.h"
#include "kelvaro/src/kelvaro_interface.h"
#include "kelvaro/src/transport_router.h"

namespace pellora::kelvaro {

// The classic-Bluetooth client of this platform: it carries the facade's operations out as
// messages to the plug-in and turns the plug-in's calls into the application's callbacks.
//
// There is one instance per application, made on first use on the messenger the host gave the
// application (attach). The instance's state is shared with the operations it starts, so an
// operation still waiting when the instance is dropped ends without touching freed memory.
// Loop thread only.
class AccessoryManager final : public KelvaroInterface {
 public:
  // The serial-port service every connect asks for.
  static constexpr const char* kSerialPortService = "00001101-0000-1000-8000-00805F9B34FB";

  // The messenger the instance is made on. Attaching another messenger drops the instance made
  // on the earlier one; the next use makes a new one.
  static void attach(engine::BinaryMessenger& messenger);
  // Drops the instance (removing its receivers) and forgets the messenger.
  static void detach();
  // The instance, made on first use. Throws std::logic_error when no messenger is attached.
  static AccessoryManager& instance();

  ~AccessoryManager() override;

  void useCallbacks(std::shared_ptr<KelvaroCallbacks> callbacks) override;

  Task<std::vector<BluetoothDevice>> getPairedDevices() override;
  Task<void> connect(std::string address) override;
  Task<void> send(std::string address, engine::Bytes bytes) override;
  Task<void> disconnect(std::string address) override;
  Task<void> showBluetoothAccessoryPicker() override;
  Task<bool> pair(std::string address) override;
  Task<void> unpair(std::string address) override;

  const TransportRouter& router() const;
  // Whether a connect to `address` is running.
  bool connecting(const std::string& address) const;

  struct State;

 private:
  explicit AccessoryManager(engine::BinaryMessenger& messenger);

  std::shared_ptr<State> state_;
};

}  // namespace pellora::kelvaro
