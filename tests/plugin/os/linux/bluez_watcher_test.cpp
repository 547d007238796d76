// The BlueZ device watcher: the known devices, the end of a pass, discovery events from BlueZ's
// signals, and stop; on the stand-in bus, with events arriving on the watcher's own thread.
#include <QDBusArgument>
#include <algorithm>
#include <mutex>
#include <set>
#include <thread>

#include "tests/plugin/os/linux/bluez_fixture.h"

namespace kelvaro::os::bluez::testing {
namespace {

// What a watcher reported, in order: "added <id> <name>",
// "updated <id> [rssi=<n>] [paired=<b>] [name=<name>]",
// "removed <id>", "completed", "stopped". Any thread.
class Recorder {
 public:
  DeviceWatcherHandlers handlers() {
    DeviceWatcherHandlers handlers;
    handlers.added = [this](const DeviceInformation& device) {
      note("added " + device.id + " " + device.name);
    };
    handlers.updated = [this](const DeviceInformationUpdate& update) {
      std::string text = "updated " + update.id;
      if (update.properties.signal_strength) {
        text += " rssi=" + std::to_string(*update.properties.signal_strength);
      }
      if (update.properties.is_paired) {
        text += std::string(" paired=") + (*update.properties.is_paired ? "1" : "0");
      }
      if (update.name) text += " name=" + *update.name;
      note(text);
    };
    handlers.removed = [this](const DeviceInformationUpdate& update) {
      note("removed " + update.id);
    };
    handlers.enumeration_completed = [this] { note("completed"); };
    handlers.stopped = [this] { note("stopped"); };
    return handlers;
  }

  std::vector<std::string> events() const {
    std::lock_guard lock(mutex_);
    return events_;
  }
  std::size_t count() const { return events().size(); }
  bool onOneThreadOtherThanThisOne() const {
    std::lock_guard lock(mutex_);
    return threads_.size() == 1 && *threads_.begin() != std::this_thread::get_id();
  }

 private:
  void note(std::string event) {
    std::lock_guard lock(mutex_);
    events_.push_back(std::move(event));
    threads_.insert(std::this_thread::get_id());
  }

  mutable std::mutex mutex_;
  std::vector<std::string> events_;
  std::set<std::thread::id> threads_;
};

const std::string kPhoneId = "Bluetooth#Bluetooth00:01:02:03:04:05-11:22:33:44:55:66";

TEST_F(Bluez, AWatcherListsKnownDevicesCompletesAPassAndReportsDiscoveryEvents) {
  bus_.addPrinter(kPrinter, "PM-241-BT", true);
  Recorder recorder;
  auto watcher = bluetooth_->CreateDeviceWatcher(DeviceSelector::allBluetooth, recorder.handlers());
  EXPECT_EQ(watcher->Status(), DeviceWatcherStatus::created);
  watcher->Start();
  EXPECT_EQ(watcher->Status(), DeviceWatcherStatus::started);
  ASSERT_TRUE(spinUntil([&] { return recorder.count() == 2; }));
  EXPECT_EQ(
      recorder.events(),
      (std::vector<std::string>{"added " + std::string(kPrinterId) + " PM-241-BT", "completed"}));
  EXPECT_EQ(watcher->Status(), DeviceWatcherStatus::enumerationCompleted);

  // Found, changed, lost.
  bus_.addDevice("11:22:33:44:55:66", "Phone");
  QVariantMap closer;
  closer.insert(QStringLiteral("RSSI"), QVariant::fromValue(std::int16_t{-40}));
  bus_.updateDevice("11:22:33:44:55:66", closer);
  bus_.removeDevice("11:22:33:44:55:66");
  ASSERT_TRUE(spinUntil([&] { return recorder.count() == 5; }));
  const auto events = recorder.events();
  EXPECT_EQ(events[2], "added " + kPhoneId + " Phone");
  EXPECT_EQ(events[3], "updated " + kPhoneId + " rssi=-40");
  EXPECT_EQ(events[4], "removed " + kPhoneId);

  watcher->Stop();
  EXPECT_EQ(watcher->Status(), DeviceWatcherStatus::stopping);
  ASSERT_TRUE(spinUntil([&] { return recorder.count() == 6; }));
  EXPECT_EQ(recorder.events().back(), "stopped");
  EXPECT_EQ(watcher->Status(), DeviceWatcherStatus::stopped);
  EXPECT_TRUE(recorder.onOneThreadOtherThanThisOne());
  EXPECT_THROW(watcher->Stop(), OsError);

  // Nothing after the stop.
  bus_.addDevice("11:22:33:44:55:77", "Speaker");
  spinUntil([] { return false; }, 100ms);
  EXPECT_EQ(recorder.count(), 6u);
}

TEST_F(Bluez, AWatcherOfUnpairedClassicDevicesDropsOneThatGetsPaired) {
  bus_.addPrinter(kPrinter, "PM-241-BT", true);
  bus_.addPrinter("DC:0D:30:A1:B2:C4", "D520-BT", false);
  Recorder recorder;
  auto watcher =
      bluetooth_->CreateDeviceWatcher(DeviceSelector::unpairedClassic, recorder.handlers());
  watcher->Start();
  ASSERT_TRUE(spinUntil([&] { return recorder.count() == 2; }));
  const std::string id = "Bluetooth#Bluetooth00:01:02:03:04:05-DC:0D:30:A1:B2:C4";
  EXPECT_EQ(recorder.events()[0], "added " + id + " D520-BT");
  QVariantMap paired;
  paired.insert(QStringLiteral("Paired"), true);
  bus_.updateDevice("DC:0D:30:A1:B2:C4", paired);
  ASSERT_TRUE(spinUntil([&] { return recorder.count() == 3; }));
  EXPECT_EQ(recorder.events()[2], "removed " + id);
  watcher->RemoveHandlers();
  watcher->Stop();
  spinUntil([] { return false; }, 100ms);
  EXPECT_EQ(recorder.count(), 3u);
}

TEST_F(Bluez, ALowEnergyDeviceGetsALowEnergyEndpointId) {
  bus_.addDevice("C4:7F:0E:11:22:33", "ITPP130B");
  QVariantMap lowEnergy;
  lowEnergy.insert(QStringLiteral("AddressType"), QStringLiteral("random"));
  bus_.updateDevice("C4:7F:0E:11:22:33", lowEnergy);
  Recorder recorder;
  auto watcher = bluetooth_->CreateDeviceWatcher(DeviceSelector::allBluetooth, recorder.handlers());
  watcher->Start();
  ASSERT_TRUE(spinUntil([&] { return recorder.count() >= 1; }));
  EXPECT_EQ(recorder.events()[0],
            "added BluetoothLE#BluetoothLE00:01:02:03:04:05-C4:7F:0E:11:22:33 ITPP130B");
}

TEST_F(Bluez, ANameResolvedAfterTheFirstSightingIsPassedOn) {
  Recorder recorder;
  auto watcher = bluetooth_->CreateDeviceWatcher(DeviceSelector::allBluetooth, recorder.handlers());
  watcher->Start();
  // Seen before its name is known: BlueZ's Alias is the address with dashes until then.
  bus_.addPrinter(kPrinter, "", false);
  ASSERT_TRUE(spinUntil([&] { return recorder.count() >= 1; }));
  EXPECT_EQ(recorder.events()[0], "added " + std::string(kPrinterId) + " ");
  bus_.setName(kPrinter, "PM-241-BT");
  ASSERT_TRUE(spinUntil([&] {
    const auto events = recorder.events();
    return std::find(events.begin(), events.end(),
                     "updated " + std::string(kPrinterId) + " name=PM-241-BT") != events.end();
  }));
  watcher->RemoveHandlers();
}

// Watchers of one back-end share its one discovery session with BlueZ, which allows a client a
// single session and refuses to start one while the client's stop is still completing.
TEST_F(Bluez, AWatcherMadeAsTheLastOneGoesKeepsDiscovering) {
  Recorder first;
  auto watcher = bluetooth_->CreateDeviceWatcher(DeviceSelector::allBluetooth, first.handlers());
  watcher->Start();
  ASSERT_TRUE(spinUntil([&] { return bus_.discovering(); }));
  ASSERT_TRUE(spinUntil([&] { return first.count() >= 1; }));
  // As the plug-in does at the end of each pass: the finished watcher is dropped unstopped and
  // a new one started at once.
  watcher->RemoveHandlers();
  watcher.reset();
  Recorder second;
  watcher = bluetooth_->CreateDeviceWatcher(DeviceSelector::allBluetooth, second.handlers());
  watcher->Start();
  spinUntil([] { return false; }, 200ms);
  EXPECT_EQ(watcher->Status(), DeviceWatcherStatus::started);
  EXPECT_TRUE(bus_.discovering());
  // A printer found now is announced.
  bus_.addPrinter(kPrinter, "PM-241-BT", false);
  ASSERT_TRUE(spinUntil([&] {
    const auto events = second.events();
    return std::find(events.begin(), events.end(),
                     "added " + std::string(kPrinterId) + " PM-241-BT") != events.end();
  }));
  EXPECT_TRUE(
      spinUntil([&] { return watcher->Status() == DeviceWatcherStatus::enumerationCompleted; }));
  EXPECT_EQ(bus_.discoveryRefusals(), 0);
  watcher->RemoveHandlers();
}

TEST_F(Bluez, OneWatcherStoppingLeavesDiscoveryToTheOthersAndTheLastEndsIt) {
  Recorder one;
  Recorder two;
  auto first = bluetooth_->CreateDeviceWatcher(DeviceSelector::allBluetooth, one.handlers());
  auto second = bluetooth_->CreateDeviceWatcher(DeviceSelector::unpairedClassic, two.handlers());
  first->Start();
  second->Start();
  ASSERT_TRUE(spinUntil([&] { return one.count() >= 1 && two.count() >= 1; }));
  EXPECT_EQ(first->Status(), DeviceWatcherStatus::enumerationCompleted);
  EXPECT_EQ(second->Status(), DeviceWatcherStatus::enumerationCompleted);
  EXPECT_TRUE(bus_.discovering());

  first->Stop();
  ASSERT_TRUE(spinUntil([&] { return first->Status() == DeviceWatcherStatus::stopped; }));
  spinUntil([] { return false; }, 200ms);
  EXPECT_TRUE(bus_.discovering());
  EXPECT_EQ(second->Status(), DeviceWatcherStatus::enumerationCompleted);

  // Started again while the other still discovers: one session all the same.
  first->Start();
  spinUntil([] { return false; }, 200ms);
  EXPECT_NE(first->Status(), DeviceWatcherStatus::aborted);
  first->Stop();
  second->Stop();
  ASSERT_TRUE(spinUntil([&] { return second->Status() == DeviceWatcherStatus::stopped; }));
  // Started again while BlueZ is still completing the stop (40 ms in the stand-in): the start
  // waits for it instead of being refused.
  spinUntil([] { return false; }, 10ms);
  second->Start();
  spinUntil([] { return false; }, 200ms);
  EXPECT_NE(second->Status(), DeviceWatcherStatus::aborted);
  EXPECT_TRUE(spinUntil([&] { return bus_.discovering(); }, 2s));
  second->Stop();
  EXPECT_TRUE(spinUntil([&] { return !bus_.discovering(); }, 2s));
  EXPECT_EQ(bus_.discoveryRefusals(), 0);
  first->RemoveHandlers();
  second->RemoveHandlers();
}

}  // namespace
}  // namespace kelvaro::os::bluez::testing
