#pragma once

#include <gtest/gtest.h>

#include <QGuiApplication>
#include <memory>

#include "async/qt/qt_event_loop.h"
#include "plugin/os/linux/bluez_bluetooth.h"
#include "tests/plugin/os/linux/bluez_bus.h"
#include "tests/support/qt_application.h"
#include "tests/support/qt_run.h"

namespace kelvaro::os::bluez::testing {

using namespace std::chrono_literals;
using pellora::test_support::runOn;
using pellora::test_support::spinUntil;

// The Qt application every test of this suite needs (QtDBus and socket notifiers run on it; PDF
// writing and rendering need a GUI one, on the offscreen platform).
inline void ensureApplication() {
  pellora::test_support::useQtApplication<QGuiApplication>();
}

inline constexpr const char* kPrinter = "DC:0D:30:A1:B2:C3";
inline constexpr BluetoothAddress kPrinterAddress = 0xDC0D30A1B2C3;
inline constexpr const char* kPrinterId = "Bluetooth#Bluetooth00:01:02:03:04:05-DC:0D:30:A1:B2:C3";

// A private bus with the BlueZ stand-in and one adapter switched on, and the back-end under test
// on its own connection to that bus. Watcher passes last 300 ms, and a device BlueZ does not hold
// is sought for 1 s (the stand-in's discovery finds one in reach after 100 ms).
class Bluez : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { ensureApplication(); }

  void SetUp() override {
    ASSERT_TRUE(bus_.ready()) << bus_.error();
    if (withAdapter_) bus_.addAdapter();
    bluetooth_ = std::make_shared<BluezBluetooth>(
        bus_.connect(),
        BluezBluetooth::Options{.pass_time = 300ms, .pairing_timeout = 20s, .seek_time = 1s});
    ASSERT_TRUE(bus_.ready()) << bus_.error();
  }

  void TearDown() override {
    bluetooth_.reset();
    // Replies and events still on their way are let through before the bus goes.
    spinUntil([] { return false; }, 20ms);
  }

  template <typename T>
  T run(pellora::Task<T> task) {
    return runOn(loop_, std::move(task));
  }

  DeviceRecord record(BluetoothAddress address) {
    const auto found = run(bluetooth_->DeviceFromAddress(address));
    if (!found) throw std::runtime_error("no such device");
    return *found;
  }

  bool withAdapter_ = true;
  pellora::QtEventLoop loop_;
  BluezBus bus_{loop_};
  std::shared_ptr<BluezBluetooth> bluetooth_;
};

}  // namespace kelvaro::os::bluez::testing
