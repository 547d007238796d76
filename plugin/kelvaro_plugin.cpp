#include "plugin/kelvaro_plugin.h"

#include <atomic>
#include <iostream>
#include <utility>

#include "plugin/accessory_callback_slot.h"
#include "plugin/windows_version.h"

namespace kelvaro {

namespace {

// What the operations of device discovery and pairing answer until those arrive.
ChannelError NotYet(const char* what) {
  return ChannelError("NotImplemented", std::string(what) + " is not available yet");
}

constexpr const char* kDiscovery = "Device discovery";
constexpr const char* kPairing = "Pairing";
constexpr const char* kPicker = "The device picker";

std::atomic<std::ostream*> log_sink{nullptr};

}  // namespace

void SetLogSink(std::ostream* sink) { log_sink.store(sink); }

std::ostream& LogSink() {
  std::ostream* sink = log_sink.load();
  return sink != nullptr ? *sink : std::cout;
}

KelvaroPlugin::KelvaroPlugin(pellora::engine::PluginRegistrar& registrar,
                             std::shared_ptr<os::Bluetooth> bluetooth, std::ostream& log)
    : ui_thread_handler_(registrar),
      serial_manager_(std::make_shared<BluetoothSerialManager>(registrar, bluetooth, log)),
      bluetooth_(std::move(bluetooth)) {}

KelvaroPlugin::~KelvaroPlugin() {
  serial_manager_->Shutdown();
  serial_manager_.reset();
}

void KelvaroPlugin::ShowBluetoothAccessoryPicker(
    const pellora::engine::List&, std::function<void(std::optional<ChannelError>)> result) {
  result(NotYet(kPicker));
}

std::optional<ChannelError> KelvaroPlugin::StartScan() {
  return NotYet(kDiscovery);
}

std::optional<ChannelError> KelvaroPlugin::StopScan() {
  return NotYet(kDiscovery);
}

ErrorOr<bool> KelvaroPlugin::IsScanning() {
  return NotYet(kDiscovery);
}

ErrorOr<std::vector<BluetoothDevice>> KelvaroPlugin::GetPairedDevices() {
  return NotYet(kDiscovery);
}

void KelvaroPlugin::Pair(const std::string& address, std::function<void(ErrorOr<bool>)> result) {
  if (IsWindows11OrLater(*bluetooth_)) {
    PairWithSystemUi(address, std::move(result));
  } else {
    PairCustom(address, std::move(result));
  }
}

void KelvaroPlugin::PairWithSystemUi(const std::string&,
                                     std::function<void(ErrorOr<bool>)> result) {
  result(NotYet(kPairing));
}

void KelvaroPlugin::PairCustom(const std::string&, std::function<void(ErrorOr<bool>)> result) {
  result(NotYet(kPairing));
}

void KelvaroPlugin::Unpair(const std::string&,
                           std::function<void(std::optional<ChannelError>)> result) {
  result(NotYet(kPairing));
}

void RegisterWithRegistrar(pellora::engine::PluginRegistrar& registrar,
                           std::shared_ptr<os::Bluetooth> bluetooth) {
  auto& messenger = registrar.messenger();
  auto plugin = std::make_unique<KelvaroPlugin>(registrar, std::move(bluetooth), LogSink());
  AccessoryPlatformChannel::SetUp(messenger, plugin.get());
  SetAccessoryCallbackChannel(std::make_unique<AccessoryCallbackChannel>(messenger));
  kelvaro_serial::BluetoothSerialPlatformChannel::SetUp(messenger, &plugin->serial_manager());
  registrar.addPlugin(std::move(plugin));
}

}  // namespace kelvaro
