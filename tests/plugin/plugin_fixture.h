#pragma once

// A plug-in registered on simulated Bluetooth in a headless host, with the application's accessory
// client and a receiver of its device events; its diagnostic lines are kept.
#include <gtest/gtest.h>

#include <exception>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "async/spawn.h"
#include "async/virtual_loop.h"
#include "engine/headless_host.h"
#include "kelvaro/src/channels/accessory_channels.h"
#include "kelvaro/src/channels/platform_error.h"
#include "plugin/accessory_callback_slot.h"
#include "plugin/kelvaro_plugin.h"
#include "plugin/os/simulated/simulated_bluetooth.h"

namespace kelvaro::testing {

using pellora::Task;
using pellora::VirtualLoop;
using pellora::kelvaro::PlatformError;
using AppDevice = pellora::kelvaro::BluetoothDevice;

// The device events the application receives, in order.
class DeviceEvents final : public pellora::kelvaro::AccessoryCallbackChannel {
 public:
  void onDeviceDiscover(const AppDevice& device) override {
    events.push_back("discover " + device.address);
    devices.push_back(device);
  }
  void onDeviceRemoved(const AppDevice& device) override {
    events.push_back("removed " + device.address);
  }
  std::vector<std::string> events;
  std::vector<AppDevice> devices;
};

// The outcome of a call that may finish much later, once the test has done its part.
template <typename T>
struct Pending {
  bool done = false;
  std::optional<T> value;
  std::exception_ptr failure;

  // The failure's code, or "" when the call did not fail.
  std::string code() const {
    if (!failure) return "";
    try {
      std::rethrow_exception(failure);
    } catch (const PlatformError& error) {
      return error.code();
    } catch (...) {
      return "other";
    }
  }
};

template <typename T>
std::shared_ptr<Pending<T>> start(VirtualLoop& loop, Task<T> task) {
  auto pending = std::make_shared<Pending<T>>();
  pellora::spawn(loop, [](Task<T> inner, std::shared_ptr<Pending<T>> out) -> Task<void> {
    try {
      out->value.emplace(co_await std::move(inner));
    } catch (...) {
      out->failure = std::current_exception();
    }
    out->done = true;
  }(std::move(task), pending));
  return pending;
}

inline std::shared_ptr<Pending<bool>> start(VirtualLoop& loop, Task<void> task) {
  return start(loop, [](Task<void> inner) -> Task<bool> {
    co_await std::move(inner);
    co_return true;
  }(std::move(task)));
}

class PluginFixture : public ::testing::Test {
 protected:
  explicit PluginFixture(std::shared_ptr<PinPrompt> prompt = nullptr) {
    auto& registrar = host->registrarForPlugin("KelvaroPluginCApi");
    auto made = std::make_unique<KelvaroPlugin>(registrar, bluetooth, log, std::move(prompt));
    plugin = made.get();
    AccessoryPlatformChannel::SetUp(host->messenger(), plugin);
    SetAccessoryCallbackChannel(std::make_unique<AccessoryCallbackChannel>(host->messenger()));
    registrar.addPlugin(std::move(made));
    pellora::kelvaro::AccessoryCallbackChannel::setUp(host->messenger(), &events);
    host->window().show();
    loop.runUntilIdle();
  }
  ~PluginFixture() override {
    host.reset();
    loop.runUntilIdle();
  }

  // The diagnostic lines written so far, one string each.
  std::vector<std::string> lines() const {
    std::vector<std::string> all;
    std::istringstream in(log.str());
    for (std::string line; std::getline(in, line);) all.push_back(line);
    return all;
  }
  bool logged(const std::string& line) const {
    for (const auto& each : lines()) {
      if (each == line) return true;
    }
    return false;
  }

  VirtualLoop loop;
  std::ostringstream log;
  std::shared_ptr<os::SimulatedBluetooth> bluetooth =
      std::make_shared<os::SimulatedBluetooth>(loop);
  std::unique_ptr<pellora::engine::HeadlessHost> host =
      std::make_unique<pellora::engine::HeadlessHost>(loop);
  KelvaroPlugin* plugin = nullptr;
  DeviceEvents events;
  pellora::kelvaro::AccessoryPlatformChannel accessories{host->messenger()};
};

}  // namespace kelvaro::testing
