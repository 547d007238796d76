#pragma once

#include <cstdint>
#include <functional>
#include <iostream>
#include <memory>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "async/event_loop.h"
#include "async/task.h"
#include "engine/plugin_registrar.h"
#include "plugin/bluetooth_serial_manager.h"
#include "plugin/channels/accessory_channels.h"
#include "plugin/os/bluetooth.h"
#include "plugin/pin_prompt.h"
#include "plugin/ui_thread_handler.h"

namespace kelvaro {

class UiPoster;

// The classic-Bluetooth plug-in: serves the accessory channel operations itself (device
// discovery, the paired devices, the device picker, pairing and unpairing) and owns the serial
// manager that serves the serial ones.
//
// Threads: the channel operations, the flows they start and every member below run on the UI
// thread. Device watcher events and pairing requests arrive on system worker threads; their
// handlers only copy what they got and post it to the UI thread, where the watcher reference and
// the known-devices map are read and written. So those need no lock of their own, and a stopped
// watcher's late events are told apart from the current watcher's by a pass number.
class KelvaroPlugin final : public pellora::engine::Plugin, public AccessoryPlatformChannel {
 public:
  // `registrar` must outlive the plug-in (its host destroys the plug-in with the registrar).
  // Diagnostic lines go to `log`. PINs are asked through `pin_prompt`, or the plug-in's own
  // windows (PinPairDialog) when it is null.
  KelvaroPlugin(pellora::engine::PluginRegistrar& registrar,
                std::shared_ptr<os::Bluetooth> bluetooth, std::ostream& log = std::cout,
                std::shared_ptr<PinPrompt> pin_prompt = nullptr);
  // Shuts the serial manager down, stops the watcher and removes its handlers, then lets the
  // serial manager and the UI dispatcher go.
  ~KelvaroPlugin() override;

  BluetoothSerialManager& SerialManager() { return *serial_manager_; }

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

  // The name a watcher state is logged with ("Created" ... "Aborted").
  static const char* StatusName(os::DeviceWatcherStatus status);

 private:
  void setupDeviceWatcher();
  // The UI-thread halves of the watcher's events; `pass` names the watcher that sent them.
  void OnAdded(std::uint64_t pass, const os::DeviceInformation& device);
  void OnUpdated(std::uint64_t pass, const os::DeviceInformationUpdate& update);
  void OnRemoved(std::uint64_t pass, const os::DeviceInformationUpdate& update);
  void OnEnumerationCompleted(std::uint64_t pass);
  void OnStopped(std::uint64_t pass);

  // Answers one pairing request of a custom pairing (posted to the UI thread).
  void OnPairingRequested(std::shared_ptr<os::PairingRequest> request);

  void ShowDevicePicker(std::function<void(std::optional<ChannelError>)> result);
  static pellora::Task<void> PickerFlow(KelvaroPlugin* self, std::weak_ptr<void> alive,
                                        std::function<void(std::optional<ChannelError>)> result);
  pellora::Task<std::optional<os::DeviceInformation>> PickWithOwnWindow();
  // The flows copy what they need after a wait: the plug-in may be gone by then.
  static pellora::Task<void> PairFlow(std::shared_ptr<os::Bluetooth> bluetooth, std::ostream* log,
                                      std::weak_ptr<void> alive, bool system_ui,
                                      std::string address, os::PairingRequestedHandler on_request,
                                      std::function<void(ErrorOr<bool>)> result);
  static pellora::Task<void> UnpairFlow(KelvaroPlugin* self, std::weak_ptr<void> alive,
                                        std::string address,
                                        std::function<void(std::optional<ChannelError>)> result);

  UiThreadHandler ui_thread_handler_;
  std::shared_ptr<BluetoothSerialManager> serial_manager_;
  std::shared_ptr<os::DeviceWatcher> device_watcher_;
  bool scan_requested_ = false;
  // Counts the watchers made, so that events of a dropped watcher are recognised and ignored.
  std::uint64_t watcher_pass_ = 0;
  std::unordered_map<std::string, os::DeviceInformation> known_devices_;

  std::shared_ptr<os::Bluetooth> bluetooth_;
  std::shared_ptr<PinPrompt> pin_prompt_;
  pellora::EventLoop* loop_;
  std::ostream* log_;
  // Posts pairing and picker work to the UI thread while the plug-in lives; handlers on worker
  // threads may outlive the plug-in and then post nothing.
  std::shared_ptr<UiPoster> poster_;
  // Flows that wait on the system hold a weak reference: a plug-in that is gone ends them.
  std::shared_ptr<char> alive_ = std::make_shared<char>();
};

// Registers the plug-in with `registrar` on `bluetooth`: makes the plug-in (and its serial
// manager), installs the accessory and serial channel handlers on the registrar's messenger,
// fills the process-wide accessory callback channel, and hands the plug-in to the registrar.
// Its diagnostic lines go to LogSink(). PINs are asked through `pin_prompt`, or the plug-in's
// windows when it is null.
void RegisterWithRegistrar(pellora::engine::PluginRegistrar& registrar,
                           std::shared_ptr<os::Bluetooth> bluetooth,
                           std::shared_ptr<PinPrompt> pin_prompt = nullptr);

// The stream for the plug-in's diagnostic lines, chosen by the host: standard output unless
// SetLogSink was given another (null: standard output again). Thread-safe.
void SetLogSink(std::ostream* sink);
std::ostream& LogSink();

}  // namespace kelvaro
