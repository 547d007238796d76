#pragma once

// A shell test's world: a widget application on the offscreen platform, the controller on
// virtual time with virtual printers behind the real Bluetooth paths, and a scratch data folder.
#include <gtest/gtest.h>
#include <unistd.h>

#include <QApplication>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <vector>

#include "app/controller/label_controller.h"
#include "async/virtual_loop.h"
#include "sim/rig/virtual_bluetooth.h"
#include "tests/support/qt_application.h"

namespace pellora::ui {

namespace fs = std::filesystem;

// The file dialog, answered at once with nothing picked; counts how often it was shown.
class NoFiles final : public FilePicker {
 public:
  Task<std::vector<PickedFile>> pickFiles(std::vector<std::string>) override {
    ++shown;
    co_return std::vector<PickedFile>{};
  }
  int shown = 0;
};

class UiTest : public testing::Test {
 protected:
  static void SetUpTestSuite() { test_support::useQtApplication<QApplication>(); }

  UiTest()
      : root_(fs::temp_directory_path() /
              ("pellora-ui-" + std::to_string(::getpid()) + "-" +
               testing::UnitTest::GetInstance()->current_test_info()->name())),
        folder_(root_) {
    fs::remove_all(root_);
  }
  ~UiTest() override { fs::remove_all(root_); }

  // Chooses a virtual printer of `profile` for the current model (switching the model to it).
  PrinterDevice choose(PrinterProfile profile, const char* options = "") {
    loop_.run(controller_.updateSettings(controller_.settings().copyWith({.profile = profile})));
    PrinterDevice device = bluetooth_.addPrinter(profile, sim::parseVirtualPrinterOptions(options));
    loop_.run(controller_.selectDevice(device));
    return device;
  }

  // Runs posted work and lets Qt deliver its events.
  void settle() {
    loop_.runUntilIdle();
    QCoreApplication::processEvents();
    loop_.runUntilIdle();
  }

  fs::path root_;
  FixedAppDataFolder folder_;
  VirtualLoop loop_;
  NoFiles picker_;
  sim::VirtualBluetooth bluetooth_{loop_};
  LabelController controller_{loop_, folder_, picker_, bluetooth_.lowEnergy()};
};

}  // namespace pellora::ui
