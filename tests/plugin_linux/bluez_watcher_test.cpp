// The BlueZ device watcher: the known devices, the end of a pass, discovery events from BlueZ's
// signals, and stop; on the stand-in bus, with events arriving on the watcher's own thread.
#include <QDBusArgument>
#include <mutex>
#include <set>
#include <thread>

#include "tests/plugin_linux/bluez_fixture.h"

namespace kelvaro::os::bluez::testing {
namespace {

// What a watcher reported, in order: "added <id> <name>", "updated <id> rssi=<n>|paired=<b>",
// "removed <id>", "completed", "stopped". Any thread.
class Recorder {
 public:
  // The handlers capture this recorder, so it must outlive the watcher that calls them. The tests
  // declare the recorder first, and so the watcher is destroyed before it.
  DeviceWatcherHandlers handlers() {
    DeviceWatcherHandlers handlers;
    handlers.added = [this](const DeviceInformation& device) {
      note("added " + device.id + " " + device.name);
    };
    // Signal strength and pairing are optional in an update, and only those present reach the
    // text: a change of RSSI alone reads "updated <id> rssi=-40", with no paired part.
    handlers.updated = [this](const DeviceInformationUpdate& update) {
      std::string text = "updated " + update.id;
      if (update.properties.signal_strength) {
        text += " rssi=" + std::to_string(*update.properties.signal_strength);
      }
      if (update.properties.is_paired) {
        text += std::string(" paired=") + (*update.properties.is_paired ? "1" : "0");
      }
      note(text);
    };
    handlers.removed = [this](const DeviceInformationUpdate& update) { note("removed " + update.id); };
    handlers.enumeration_completed = [this] { note("completed"); };
    handlers.stopped = [this] { note("stopped"); };
    return handlers;
  }

  // Returns a copy made under the lock, so a test can index it while the watcher's thread goes on
  // appending.
  std::vector<std::string> events() const {
    std::lock_guard lock(mutex_);
    return events_;
  }
  std::size_t count() const { return events().size(); }
  // Compares with the calling thread, so it has to be called from the test's own thread. With no
  // event noted yet the set is empty and the answer is false.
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

// The device's own address follows the hyphen; the part before it is the same in the other classic
// id of these tests.
const std::string kPhoneId = "Bluetooth#Bluetooth00:01:02:03:04:05-11:22:33:44:55:66";

TEST_F(Bluez, AWatcherListsKnownDevicesCompletesAPassAndReportsDiscoveryEvents) {
  bus_.addPrinter(kPrinter, "PM-241-BT", true);
  Recorder recorder;
  auto watcher = bluetooth_->CreateDeviceWatcher(DeviceSelector::allBluetooth, recorder.handlers());
  EXPECT_EQ(watcher->Status(), DeviceWatcherStatus::created);
  watcher->Start();
  EXPECT_EQ(watcher->Status(), DeviceWatcherStatus::started);
  // Two events end the pass here: one known device, then "completed".
  ASSERT_TRUE(spinUntil([&] { return recorder.count() == 2; }));
  EXPECT_EQ(recorder.events(),
            (std::vector<std::string>{"added " + std::string(kPrinterId) + " PM-241-BT",
                                      "completed"}));
  EXPECT_EQ(watcher->Status(), DeviceWatcherStatus::enumerationCompleted);

  // Found, changed, lost.
  bus_.addDevice("11:22:33:44:55:66", "Phone");
  QVariantMap closer;
  // BlueZ's RSSI is a signed 16-bit D-Bus value, so the variant has to hold std::int16_t; a plain
  // -40 would travel as a 32-bit integer.
  closer.insert(QStringLiteral("RSSI"), QVariant::fromValue(std::int16_t{-40}));
  bus_.updateDevice("11:22:33:44:55:66", closer);
  bus_.removeDevice("11:22:33:44:55:66");
  // The three changes were made without waiting in between, so this also checks that none is
  // merged or reordered: events 2, 3 and 4 follow the two of the first pass.
  ASSERT_TRUE(spinUntil([&] { return recorder.count() == 5; }));
  const auto events = recorder.events();
  EXPECT_EQ(events[2], "added " + kPhoneId + " Phone");
  EXPECT_EQ(events[3], "updated " + kPhoneId + " rssi=-40");
  EXPECT_EQ(events[4], "removed " + kPhoneId);

  watcher->Stop();
  // Stop() does not finish the stop itself: the status passes through stopping and is stopped once
  // the sixth event has come.
  EXPECT_EQ(watcher->Status(), DeviceWatcherStatus::stopping);
  ASSERT_TRUE(spinUntil([&] { return recorder.count() == 6; }));
  EXPECT_EQ(recorder.events().back(), "stopped");
  EXPECT_EQ(watcher->Status(), DeviceWatcherStatus::stopped);
  EXPECT_TRUE(recorder.onOneThreadOtherThanThisOne());
  EXPECT_THROW(watcher->Stop(), OsError);

  // Nothing after the stop.
  bus_.addDevice("11:22:33:44:55:77", "Speaker");
  // The condition is never true, so this runs Qt's loop for the whole 100 ms and gives an unwanted
  // event time to arrive.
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
  // The paired printer does not match the selector, so the two events are the unpaired one and
  // "completed".
  ASSERT_TRUE(spinUntil([&] { return recorder.count() == 2; }));
  const std::string id = "Bluetooth#Bluetooth00:01:02:03:04:05-DC:0D:30:A1:B2:C4";
  EXPECT_EQ(recorder.events()[0], "added " + id + " D520-BT");
  QVariantMap paired;
  paired.insert(QStringLiteral("Paired"), true);
  // The device stays on the bus, but once paired it no longer matches the selector, and the
  // watcher reports that as a removal.
  bus_.updateDevice("DC:0D:30:A1:B2:C4", paired);
  ASSERT_TRUE(spinUntil([&] { return recorder.count() == 3; }));
  EXPECT_EQ(recorder.events()[2], "removed " + id);
  // With the handlers removed before the stop, not even "stopped" is recorded, and the count stays
  // at 3.
  watcher->RemoveHandlers();
  watcher->Stop();
  spinUntil([] { return false; }, 100ms);
  EXPECT_EQ(recorder.count(), 3u);
}

TEST_F(Bluez, ALowEnergyDeviceGetsALowEnergyEndpointId) {
  bus_.addDevice("C4:7F:0E:11:22:33", "ITPP130B");
  QVariantMap lowEnergy;
  // BlueZ gives the address type "random" to Low Energy devices only. It is set before the watcher
  // starts, so the first "added" already carries the Low Energy id.
  lowEnergy.insert(QStringLiteral("AddressType"), QStringLiteral("random"));
  bus_.updateDevice("C4:7F:0E:11:22:33", lowEnergy);
  Recorder recorder;
  auto watcher = bluetooth_->CreateDeviceWatcher(DeviceSelector::allBluetooth, recorder.handlers());
  watcher->Start();
  // At least one, not exactly one: "completed" may have arrived too by the time the count is read.
  ASSERT_TRUE(spinUntil([&] { return recorder.count() >= 1; }));
  EXPECT_EQ(recorder.events()[0],
            "added BluetoothLE#BluetoothLE00:01:02:03:04:05-C4:7F:0E:11:22:33 ITPP130B");
}

}  // namespace
}  // namespace kelvaro::os::bluez::testing
