// The plug-in as its host registers it: the channels it serves, the order of replies and events,
// the process-wide accessory event channel, teardown, and the Windows version check.
#include "plugin/kelvaro_plugin.h"

#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "async/spawn.h"
#include "async/virtual_loop.h"
#include "engine/binary_messenger.h"
#include "engine/headless_host.h"
#include "engine/plugin_registrar.h"
#include "engine/window_messages.h"
#include "kelvaro/src/channels/accessory_channels.h"
#include "kelvaro/src/channels/platform_error.h"
#include "kelvaro/src/channels/serial_channels.h"
#include "plugin/accessory_callback_slot.h"
#include "plugin/channels/serial_channels.h"
#include "plugin/os/platform_bluetooth.h"
#include "plugin/os/simulated/simulated_bluetooth.h"
#include "plugin/windows_version.h"

namespace {

using kelvaro::os::SimulatedBluetooth;
using pellora::Task;
using pellora::VirtualLoop;
using pellora::engine::Bytes;
using pellora::engine::HeadlessHost;
using pellora::engine::List;
using pellora::engine::Value;
using pellora::kelvaro::PlatformError;

const std::string kSpp = "00001101-0000-1000-8000-00805F9B34FB";
const std::string kPrinterId = "DC:0D:30:A1:B2:C3";
// The same address as kPrinterId, as a number: each pair of hex digits is one group of the text.
constexpr kelvaro::os::BluetoothAddress kPrinter = 0xDC0D30A1B2C3;

// An application that takes the serial events and writes them down.
class Recorder final : public pellora::kelvaro::BluetoothSerialCallbackChannel {
 public:
  void onConnectionStateChanged(const std::string& address, bool connected) override {
    events.push_back(address + (connected ? " connected" : " disconnected"));
  }
  void onData(const std::string& address, const Bytes& data) override {
    events.push_back(address + " data " + std::to_string(data.size()));
  }
  std::vector<std::string> events;
};

class Plugin : public testing::Test {
 protected:
  // The body can use the members declared further down because their initialisers run first. The
  // messenger is given a pointer to the recorder here.
  Plugin() {
    bluetooth->AddDevice(kPrinter, {.name = "D520-BT"});
    kelvaro::RegisterWithRegistrar(host->registrarForPlugin("KelvaroPluginCApi"), bluetooth);
    pellora::kelvaro::BluetoothSerialCallbackChannel::setUp(host->messenger(), &recorder);
    host->window().show();
  }

  // Runs `task` and returns the PlatformError it failed with.
  template <typename T>
  PlatformError failureOf(Task<T> task) {
    // A task that succeeds gives an error reading "no failure", so the caller's comparison with an
    // expected code fails visibly.
    try {
      loop.run(std::move(task));
    } catch (const PlatformError& error) {
      return error;
    }
    return PlatformError("no failure");
  }

  // The order matters: the loop serves the simulated system and the host, so it is built first and
  // goes last, and the recorder is declared ahead of the host so that it outlives the messenger
  // that was given its address.
  VirtualLoop loop;
  std::shared_ptr<SimulatedBluetooth> bluetooth = std::make_shared<SimulatedBluetooth>(loop);
  Recorder recorder;
  std::unique_ptr<HeadlessHost> host = std::make_unique<HeadlessHost>(loop);
};

TEST_F(Plugin, ServesEveryPlatformChannel) {
  for (const std::string method :
       {"AccessoryPlatformChannel.showBluetoothAccessoryPicker",
        "AccessoryPlatformChannel.startScan", "AccessoryPlatformChannel.stopScan",
        "AccessoryPlatformChannel.isScanning", "AccessoryPlatformChannel.getPairedDevices",
        "AccessoryPlatformChannel.pair", "AccessoryPlatformChannel.unpair",
        "BluetoothSerialPlatformChannel.connect", "BluetoothSerialPlatformChannel.disconnect",
        "BluetoothSerialPlatformChannel.send"}) {
    EXPECT_TRUE(host->messenger().hasHandler("pellora.channel.kelvaro." + method)) << method;
  }
  pellora::kelvaro::AccessoryPlatformChannel accessories(host->messenger());
  const auto paired = loop.run(accessories.getPairedDevices());
  ASSERT_EQ(paired.size(), 1u);
  EXPECT_EQ(paired[0].address, kPrinterId);
  // Either pairing procedure, whichever the system calls for: the printer is paired already.
  for (const auto version : {std::optional<kelvaro::os::WindowsVersion>(),
                             std::optional<kelvaro::os::WindowsVersion>({10, 22621})}) {
    // No version and version 10 build 22621 fall on either side of the Windows 11 check, so pair
    // runs once by each procedure; both must report true.
    bluetooth->SetWindowsVersion(version);
    EXPECT_EQ(loop.run(accessories.pair(kPrinterId)), true);
  }
  // The picker gets an empty argument and nobody chooses a device, which is reported as a failure
  // rather than as an empty reply.
  EXPECT_EQ(failureOf(accessories.showBluetoothAccessoryPicker({})).code(), "No device selected");
}

TEST_F(Plugin, AConnectReplyArrivesBeforeTheEventItCaused) {
  std::vector<std::string> arrivals;
  // Replaces the Recorder on this one channel, so the event and the reply are written to the same
  // list and their order can be compared.
  host->messenger().setHandler(
      "pellora.channel.kelvaro.BluetoothSerialCallbackChannel.onConnectionStateChanged",
      [&](const Bytes&, pellora::engine::Reply reply) {
        arrivals.push_back("event");
        reply(kelvaro_serial::BluetoothSerialCallbackChannel::GetCodec().encode(List{}));
      });
  const auto& codec = kelvaro_serial::BluetoothSerialPlatformChannel::GetCodec();
  const auto connect = [&] {
    // Sent through the raw messenger, not the typed client, so that "reply" is noted at the moment
    // the reply bytes arrive.
    host->messenger().send("pellora.channel.kelvaro.BluetoothSerialPlatformChannel.connect",
                           codec.encode(List{Value(kPrinterId), Value(kSpp)}),
                           [&](const Bytes& reply) {
                             // A list with a single null is the success reply of a call without a
                             // result.
                             EXPECT_EQ(codec.decode(reply), Value(List{Value()}));
                             arrivals.push_back("reply");
                           });
    loop.runUntilIdle();
  };
  connect();
  // Again while connected: answered at once, announced again, still in that order.
  connect();
  // Two full rounds: the second connect finds the connection open, and still its reply has to come
  // first, or the application would hear of a state change before its call was answered.
  EXPECT_EQ(arrivals, (std::vector<std::string>{"reply", "event", "reply", "event"}));
}

// Counts the device events the application receives on one messenger.
class DeviceEvents final : public pellora::kelvaro::AccessoryCallbackChannel {
 public:
  void onDeviceDiscover(const pellora::kelvaro::BluetoothDevice&) override { ++discovered; }
  void onDeviceRemoved(const pellora::kelvaro::BluetoothDevice&) override {}
  int discovered = 0;
};

TEST_F(Plugin, RegisteringAgainReplacesTheProcessWideAccessoryEventChannel) {
  HeadlessHost second(loop);
  DeviceEvents firstEvents;
  DeviceEvents secondEvents;
  pellora::kelvaro::AccessoryCallbackChannel::setUp(host->messenger(), &firstEvents);
  pellora::kelvaro::AccessoryCallbackChannel::setUp(second.messenger(), &secondEvents);
  const auto announce = [] {
    const std::string name = "D520-BT";
    // The channel is looked up at each announcement and not kept, so that the second call finds
    // whatever the latest registration has installed.
    kelvaro::GetAccessoryCallbackChannel()->OnDeviceDiscover(
        kelvaro::BluetoothDevice(kPrinterId, &name, true, nullptr, 0, nullptr, nullptr), [] {},
        kelvaro::LogDeviceEventError());
  };
  announce();
  loop.runUntilIdle();
  EXPECT_EQ(firstEvents.discovered, 1);

  kelvaro::RegisterWithRegistrar(second.registrarForPlugin("KelvaroPluginCApi"), bluetooth);
  announce();
  loop.runUntilIdle();
  // Still 1: the second announcement went to the new host alone, though the first host and its
  // plug-in are alive.
  EXPECT_EQ(firstEvents.discovered, 1);
  EXPECT_EQ(secondEvents.discovered, 1);
}

// The parts of a HeadlessHost, torn down one at a time in the order its destructor uses (the
// plug-ins, then the view and the window, the messenger last) with the loop run after each step.
// The messenger and the application's receiver outlive the plug-in here, so an event that the
// teardown sends or posts would still be delivered and recorded.
struct HostParts {
  explicit HostParts(VirtualLoop& host_loop)
      : loop(host_loop), messenger(host_loop), window(host_loop) {}

  void TearDown() {
    // Takes the plug-in with it while window, view and messenger still exist. Running the loop
    // right after brings out anything the plug-in's destruction had posted, before later steps
    // could hide it.
    registrar.reset();
    loop.runUntilIdle();
    // The view was built on the window's handle, so it goes first.
    view.reset();
    window.reset();
    loop.runUntilIdle();
  }

  VirtualLoop& loop;
  pellora::engine::BinaryMessenger messenger;
  std::optional<pellora::engine::TopLevelWindow> window;
  // Each initialiser reads members above it, the view the window's handle and the registrar all
  // three, so the declaration order has to stay.
  std::optional<pellora::engine::View> view{std::in_place, window->handle()};
  std::optional<pellora::engine::PluginRegistrar> registrar{std::in_place, messenger, *window,
                                                            *view};
};

TEST_F(Plugin, DestroyingTheHostClosesEveryConnectionWithoutEvents) {
  HostParts parts(loop);
  Recorder application;
  kelvaro::RegisterWithRegistrar(*parts.registrar, bluetooth);
  pellora::kelvaro::BluetoothSerialCallbackChannel::setUp(parts.messenger, &application);
  parts.window->show();
  pellora::kelvaro::BluetoothSerialPlatformChannel serial(parts.messenger);
  loop.run(serial.connect(kPrinterId, kSpp));
  // Without this the checks after the teardown would pass for a connection that was never made.
  ASSERT_TRUE(bluetooth->Linked(kPrinter));
  // The connect reply comes ahead of the event, so the event needs this further run to arrive.
  loop.runUntilIdle();
  ASSERT_EQ(application.events, std::vector<std::string>{kPrinterId + " connected"});

  parts.TearDown();
  EXPECT_FALSE(bluetooth->Linked(kPrinter));
  EXPECT_FALSE(bluetooth->Printer(kPrinter).connected());
  EXPECT_EQ(application.events, std::vector<std::string>{kPrinterId + " connected"})
      << "no connection-state or data event while or after the host goes";
}

TEST(DefaultBackend, ThePluginLoadsAndAConnectSaysClassicBluetoothIsNotThereYet) {
  VirtualLoop loop;
  HeadlessHost host(loop);
  // Registration has to succeed without Bluetooth support; the error appears when a call needs it.
  kelvaro::RegisterWithRegistrar(host.registrarForPlugin("KelvaroPluginCApi"),
                                 kelvaro::os::UnsupportedBluetooth());
  pellora::kelvaro::BluetoothSerialPlatformChannel serial(host.messenger());
  try {
    loop.run(serial.connect(kPrinterId, kSpp));
    FAIL() << "connected without a back-end";
  } catch (const PlatformError& error) {
    EXPECT_EQ(error.code(), "-2147467263");
    EXPECT_EQ(error.message(), kelvaro::os::kNoBackendText);
  }
}

TEST(WindowsVersion, OnlyVersion10Build22000AndLaterCountsAsWindows11) {
  VirtualLoop loop;
  SimulatedBluetooth system(loop);
  struct Case {
    std::optional<kelvaro::os::WindowsVersion> version;
    bool windows11;
  };
  // The major number must be exactly 10 and the build at least 22000: 10.21999 is one short, while
  // 11.22000 and 6.30000 have the build but the wrong major. An unknown version counts as older.
  for (const Case& c : std::vector<Case>{{std::nullopt, false},
                                         {{{10, 19045}}, false},
                                         {{{10, 21999}}, false},
                                         {{{10, 22000}}, true},
                                         {{{10, 26100}}, true},
                                         {{{11, 22000}}, false},
                                         {{{6, 30000}}, false}}) {
    // One system object serves all cases, so the check must read the version anew at each call and
    // not remember the first answer.
    system.SetWindowsVersion(c.version);
    EXPECT_EQ(kelvaro::IsWindows11OrLater(system), c.windows11)
        << (c.version ? std::to_string(c.version->major) + "." + std::to_string(c.version->build)
                      : "none");
  }
}

}  // namespace
