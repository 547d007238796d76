#pragma once

#include <functional>
#include <iostream>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "engine/plugin_registrar.h"
#include "plugin/bluetooth_serial_manager.h"
#include "plugin/channels/accessory_channels.h"
#include "plugin/os/bluetooth.h"
#include "plugin/ui_thread_handler.h"

namespace kelvaro {

// The classic-Bluetooth plug-in: serves the accessory channel operations itself and owns the
// serial manager that serves the serial ones. Device discovery, pairing and the device picker are
// not in this build yet: those operations answer a "NotImplemented" error.
class KelvaroPlugin final : public pellora::engine::Plugin, public AccessoryPlatformChannel {
 public:
  // `registrar` must outlive the plug-in (its host destroys the plug-in with the registrar).
  // Diagnostic lines go to `log`.
  KelvaroPlugin(pellora::engine::PluginRegistrar& registrar,
                std::shared_ptr<os::Bluetooth> bluetooth, std::ostream& log = std::cout);
  // Shuts the serial manager down and lets it go, then the UI dispatcher.
  ~KelvaroPlugin() override;

  BluetoothSerialManager& serial_manager() { return *serial_manager_; }

  void ShowBluetoothAccessoryPicker(
      const pellora::engine::List& with_names,
      std::function<void(std::optional<ChannelError> reply)> result) override;
  std::optional<ChannelError> StartScan() override;
  std::optional<ChannelError> StopScan() override;
  ErrorOr<bool> IsScanning() override;
  ErrorOr<std::vector<BluetoothDevice>> GetPairedDevices() override;
  void Pair(const std::string& address, std::function<void(ErrorOr<bool> reply)> result) override;
  void Unpair(const std::string& address,
              std::function<void(std::optional<ChannelError> reply)> result) override;

 private:
  void PairWithSystemUi(const std::string& address, std::function<void(ErrorOr<bool>)> result);
  void PairCustom(const std::string& address, std::function<void(ErrorOr<bool>)> result);

  UiThreadHandler ui_thread_handler_;
  std::shared_ptr<BluetoothSerialManager> serial_manager_;
  std::shared_ptr<os::Bluetooth> bluetooth_;
};

// Registers the plug-in with `registrar` on `bluetooth`: makes the plug-in (and its serial
// manager), installs the accessory and serial channel handlers on the registrar's messenger,
// fills the process-wide accessory callback channel, and hands the plug-in to the registrar.
// Its diagnostic lines go to LogSink().
void RegisterWithRegistrar(pellora::engine::PluginRegistrar& registrar,
                           std::shared_ptr<os::Bluetooth> bluetooth);

// The stream for the plug-in's diagnostic lines, chosen by the host: standard output unless
// SetLogSink was given another (null: standard output again). Thread-safe.
void SetLogSink(std::ostream* sink);
std::ostream& LogSink();

}  // namespace kelvaro
