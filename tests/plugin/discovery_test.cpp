// Device discovery: the watcher's lifecycle through startScan, stopScan and isScanning, the
// restart on every completed pass, the events the application receives (from watcher threads,
// through the UI thread), the device conversion, the paired devices, and every log line.
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include "plugin/device_conversion.h"
#include "plugin/os/platform_bluetooth.h"
#include "tests/plugin/plugin_fixture.h"

namespace kelvaro::testing {
namespace {

using namespace std::chrono_literals;
using os::SimulatedDevice;

constexpr os::BluetoothAddress kPrinter = 0xDC0D30000001;
constexpr os::BluetoothAddress kOther = 0xDC0D30000002;
constexpr os::BluetoothAddress kHeadphones = 0x00112233AABB;

class Discovery : public PluginFixture {
 protected:
  // Drives the loop until the call has its reply. A PlatformError from the call would escape here
  // and fail the test.
  void call(Task<void> task) { loop.run(std::move(task)); }
};

TEST_F(Discovery, AScanAnnouncesClassicDevicesPairedOrNotAndIgnoresLowEnergyOnes) {
  bluetooth->AddDevice(kPrinter, {.name = "PM-241-BT"});
  bluetooth->AddDevice(kOther, {.name = "D520-BT", .paired = false, .signal_strength = -71});
  bluetooth->AddDevice(kHeadphones, {.name = "Buds", .low_energy = true});
  call(accessories.startScan());
  loop.runUntilIdle();
  EXPECT_EQ(events.events,
            (std::vector<std::string>{"discover DC:0D:30:00:00:01", "discover DC:0D:30:00:00:02"}));
  ASSERT_EQ(events.devices.size(), 2u);
  EXPECT_EQ(events.devices[0].name, "PM-241-BT");
  EXPECT_TRUE(events.devices[0].paired);
  // No strength was given for this device, so -58 is what the simulated system reports by itself.
  EXPECT_EQ(events.devices[0].rssi, -58);
  EXPECT_FALSE(events.devices[1].paired);
  EXPECT_EQ(events.devices[1].rssi, -71);
  EXPECT_FALSE(events.devices[1].deviceType.has_value());
  // No time has been advanced, so the pass is still open and no completion or restart line
  // follows.
  EXPECT_EQ(lines(), (std::vector<std::string>{"StartingScan, CurrentState: Created"}));
}

TEST_F(Discovery, EveryCompletedPassStartsAFreshWatcherThatAnnouncesTheDevicesAgain) {
  bluetooth->AddDevice(kPrinter, {.name = "PM-241-BT"});
  call(accessories.startScan());
  loop.runUntilIdle();
  // Two seconds of virtual time end the first pass but not the second one, which is why exactly
  // two watchers have been made and the device is announced twice.
  loop.advance(2s);
  loop.runUntilIdle();
  EXPECT_EQ(events.events,
            (std::vector<std::string>{"discover DC:0D:30:00:00:01", "discover DC:0D:30:00:00:01"}));
  EXPECT_EQ(bluetooth->WatchersMade(), 2);
  EXPECT_EQ(bluetooth->LiveWatchers(), 1);
  EXPECT_EQ(lines(),
            (std::vector<std::string>{"StartingScan, CurrentState: Created",
                                      "DeviceWatcherEvent: EnumerationCompleted, Restart: 1",
                                      // The finished watcher is not stopped, only dropped.
                                      "StoppingScan, CurrentState: EnumerationCompleted",
                                      "StartingScan, CurrentState: Created"}));
  // Asked after the log was compared, because isScanning writes a "CurrentState" line of its own
  // while a watcher exists.
  EXPECT_TRUE(loop.run(accessories.isScanning()).value());
}

TEST_F(Discovery, IsScanningFollowsTheWatcherAndStopScanDropsIt) {
  EXPECT_FALSE(loop.run(accessories.isScanning()).value());
  EXPECT_TRUE(lines().empty());
  call(accessories.startScan());
  EXPECT_TRUE(loop.run(accessories.isScanning()).value());
  call(accessories.stopScan());
  EXPECT_FALSE(loop.run(accessories.isScanning()).value());
  EXPECT_EQ(bluetooth->LiveWatchers(), 0);
  // Stopping again, with no watcher, only clears the request.
  call(accessories.stopScan());
  // Three lines for six calls: the first and last isScanning and the second stopScan find no
  // watcher and write nothing.
  EXPECT_EQ(lines(), (std::vector<std::string>{"StartingScan, CurrentState: Created",
                                               "CurrentState: Started",
                                               "StoppingScan, CurrentState: Started"}));
}

TEST_F(Discovery, UpdatesAndRemovalsOfKnownDevicesAreAnnouncedOthersAreNot) {
  bluetooth->AddDevice(kPrinter, {.name = "PM-241-BT"});
  bluetooth->AddDevice(kHeadphones, {.name = "Buds", .low_energy = true});
  call(accessories.startScan());
  loop.runUntilIdle();
  // A change to a known device is announced as another discovery carrying the new values, so the
  // application sees "discover" twice and the second event has -40.
  bluetooth->SetSignalStrength(kPrinter, -40);
  // Never announced, so never known: its changes and removal go unreported.
  bluetooth->SetSignalStrength(kHeadphones, -40);
  bluetooth->SetPresent(kHeadphones, false);
  bluetooth->SetPresent(kPrinter, false);
  loop.runUntilIdle();
  EXPECT_EQ(events.events,
            (std::vector<std::string>{"discover DC:0D:30:00:00:01", "discover DC:0D:30:00:00:01",
                                      "removed DC:0D:30:00:00:01"}));
  EXPECT_EQ(events.devices[1].rssi, -40);
}

TEST_F(Discovery, AfterStopScanTheOldWatchersEventsFindNothing) {
  bluetooth->AddDevice(kPrinter, {.name = "PM-241-BT"});
  call(accessories.startScan());
  loop.runUntilIdle();
  // The removal is on its way from the watcher's thread (posted or not yet) when the scan stops
  // on the UI thread: either way it finds nothing.
  bluetooth->SetPresent(kPrinter, false);
  // Called on the plug-in directly: going through the channel would run the loop, and the waiting
  // removal could be delivered before the scan stops. An empty result means no error.
  EXPECT_FALSE(plugin->StopScan().has_value());
  loop.runUntilIdle();
  loop.advance(5s);
  EXPECT_EQ(events.events, (std::vector<std::string>{"discover DC:0D:30:00:00:01"}));
  EXPECT_EQ(bluetooth->LiveWatchers(), 0);
}

TEST_F(Discovery, StoppingWhileWatcherThreadsDeliverIsSafe) {
  // Run under ThreadSanitizer: events arrive on watcher threads while the UI thread stops and
  // starts scans.
  for (std::uint64_t i = 0; i < 40; ++i) {
    bluetooth->AddDevice(0xDC0D30100000 + i, {.name = "PM-241-BT", .paired = i % 2 == 0});
  }
  // With passes that take no time, completions and their restarts also compete with the stop.
  bluetooth->SetPassTime(0ms);
  for (int round = 0; round < 20; ++round) {
    call(accessories.startScan());
    // Rounds 0, 3, 6 and so on to 18 deliver what is waiting before they stop; the other 13 may
    // stop with events still under way.
    if (round % 3 == 0) loop.runUntilIdle();
    call(accessories.stopScan());
  }
  loop.runUntilIdle();
  // Just the end state is checked, since how many events get through depends on thread timing.
  EXPECT_EQ(bluetooth->LiveWatchers(), 0);
  EXPECT_FALSE(loop.run(accessories.isScanning()).value());
}

TEST_F(Discovery, PairedDevicesAreListedInTheSystemsOrder) {
  EXPECT_TRUE(loop.run(accessories.getPairedDevices()).empty());
  // Added first but expected second below: the list follows the system's order, not the order in
  // which the devices were added.
  bluetooth->AddDevice(kOther, {.name = "D520-BT"});
  bluetooth->AddDevice(
      kPrinter, {.name = "PM-241-BT", .reports_address = false, .signal_strength = std::nullopt});
  bluetooth->AddDevice(0xDC0D30000003, {.name = "Unpaired", .paired = false});
  bluetooth->AddDevice(kHeadphones, {.name = "Buds", .low_energy = true});
  const auto paired = loop.run(accessories.getPairedDevices());
  ASSERT_EQ(paired.size(), 2u);
  // Without the address property the address is the id's text after its last dash.
  EXPECT_EQ(paired[0].address, "DC:0D:30:00:00:01");
  EXPECT_EQ(paired[0].rssi, 0);
  EXPECT_EQ(paired[1].address, "DC:0D:30:00:00:02");
  EXPECT_EQ(paired[1].name, "D520-BT");
  EXPECT_TRUE(paired[1].paired);
}

TEST(DeviceConversion, EndpointIdsAndAddresses) {
  struct Case {
    std::string id;
    bool classic;
  };
  // A classic id needs "Bluetooth" on both sides of the '#' and a whole six-part address at its
  // end. The false cases put "BluetoothLE" on one or both sides, cut the address to five parts,
  // add an x after it, leave the left side empty, or use another scheme.
  for (const Case& c :
       std::vector<Case>{{"Bluetooth#Bluetooth00:1a:7d:da:71:13-dc:0d:30:00:00:01", true},
                         {"BluetoothLE#BluetoothLE00:1a:7d:da:71:13-dc:0d:30:00:00:01", false},
                         {"Bluetooth#BluetoothLE00:1a:7d:da:71:13-dc:0d:30:00:00:01", false},
                         {"Bluetooth#Bluetooth00:1a:7d:da:71:13-dc:0d:30:00:00", false},
                         {"Bluetooth#Bluetooth00:1a:7d:da:71:13-dc:0d:30:00:00:01x", false},
                         {"#Bluetooth00:1a:7d:da:71:13-dc:0d:30:00:00:01", false},
                         {"Simulated#DC:0D:30:00:00:01", false}}) {
    EXPECT_EQ(IsClassicEndpointId(c.id), c.classic) << c.id;
  }
  // The id holds two addresses joined by a dash, so cutting after the last dash yields the second.
  // Text without a dash comes back whole.
  EXPECT_EQ(AddressAfterLastDash("Bluetooth#Bluetooth00:1a:7d:da:71:13-dc:0d:30:00:00:01"),
            "dc:0d:30:00:00:01");
  EXPECT_EQ(AddressAfterLastDash("DC:0D:30:00:00:01"), "DC:0D:30:00:00:01");

  // A bare record: empty name, no address property and no signal strength. The address then comes
  // from the id with its lower-case letters unchanged, the rssi is 0, and the name is an empty
  // text, not null.
  os::DeviceInformation record{
      "Bluetooth#Bluetooth00:1a:7d:da:71:13-dc:0d:30:00:00:01", "", false, {}};
  record.properties.is_paired = true;
  const BluetoothDevice device = ToBluetoothDevice(record);
  EXPECT_EQ(device.Address(), "dc:0d:30:00:00:01");
  EXPECT_TRUE(device.Paired());
  EXPECT_EQ(device.Rssi(), 0);
  EXPECT_EQ(*device.Name(), "");
}

TEST(DiscoveryWithoutABackend, SearchesFailWithTheSystemsCodeAndMessage) {
  VirtualLoop loop;
  // Declared before the host so that it outlives the plug-in, which the host's registrar owns and
  // which was given this stream.
  std::ostringstream log;
  pellora::engine::HeadlessHost host(loop);
  auto& registrar = host.registrarForPlugin("KelvaroPluginCApi");
  auto plugin = std::make_unique<KelvaroPlugin>(registrar, os::UnsupportedBluetooth(), log);
  // The raw pointer is taken before the move below; it stays valid because the move hands over
  // ownership and leaves the object where it is.
  AccessoryPlatformChannel::SetUp(host.messenger(), plugin.get());
  registrar.addPlugin(std::move(plugin));
  pellora::kelvaro::AccessoryPlatformChannel accessories(host.messenger());
  for (int which = 0; which < 2; ++which) {
    try {
      if (which == 0) {
        loop.run(accessories.getPairedDevices());
      } else {
        loop.run(accessories.startScan());
      }
      FAIL() << "a search without a back-end succeeded";
    } catch (const PlatformError& error) {
      EXPECT_EQ(error.code(), "-2147467263");
      EXPECT_EQ(error.message(), os::kNoBackendText);
    }
  }
  // Each failed search leaves a line headed by the method's name, in call order.
  EXPECT_EQ(log.str(), std::string("GetPairedDevices: ") + os::kNoBackendText +
                           " ErrorCode: -2147467263\nStartScan: " + os::kNoBackendText +
                           " ErrorCode: -2147467263\n");
}

}  // namespace
}  // namespace kelvaro::testing
