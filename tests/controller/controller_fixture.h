#pragma once

#include <gtest/gtest.h>
#include <unistd.h>

#include <QGuiApplication>
#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "app/controller/label_controller.h"
#include "async/virtual_loop.h"
#include "sim/rig/virtual_bluetooth.h"

namespace pellora {

namespace fs = std::filesystem;

// The controller's private steps, for the tests that check them one at a time.
class LabelControllerProbe {
 public:
  static fs::path settingsFile(const LabelController& controller) {
    return controller._settingsFile();
  }
  static Task<void> save(LabelController& controller) { return controller._save(); }
  static void error(LabelController& controller, std::exception_ptr failure,
                    std::string_view fallback) {
    controller._error(std::move(failure), fallback);
  }
};

class TempFolder final : public AppDataFolder {
 public:
  explicit TempFolder(fs::path path) : path_(std::move(path)) {}
  fs::path path() const override {
    if (broken) throw std::runtime_error("no application data folder");
    return path_;
  }
  bool broken = false;

 private:
  fs::path path_;
};

// The file dialog, scripted: each call answers with the next list of files.
class ScriptedPicker final : public FilePicker {
 public:
  Task<std::vector<PickedFile>> pickFiles(std::vector<std::string> extensions) override {
    offered = std::move(extensions);
    std::vector<PickedFile> next;
    if (!answers.empty()) {
      next = std::move(answers.front());
      answers.erase(answers.begin());
    }
    co_return next;
  }
  std::vector<std::vector<PickedFile>> answers;
  std::vector<std::string> offered;
};

class Controller : public testing::Test {
 protected:
  // Fonts and PDF writing need a GUI application (offscreen).
  static void SetUpTestSuite() {
    static int argc = 1;
    static char name[] = "pellora_controller_tests";
    static char* argv[] = {name, nullptr};
    if (QCoreApplication::instance() == nullptr) new QGuiApplication(argc, argv);
  }

  Controller()
      : root_(fs::temp_directory_path() /
              ("pellora-controller-" + std::to_string(::getpid()) + "-" +
               testing::UnitTest::GetInstance()->current_test_info()->name())),
        folder_(root_ / "Pellora") {
    fs::remove_all(root_);
    controller_.addListener([this] { ++announcements_; });
  }
  ~Controller() override { fs::remove_all(root_); }

  fs::path file() const { return root_ / "Pellora" / "preferences.json"; }

  void writeSettings(const std::string& text) {
    fs::create_directories(file().parent_path());
    std::ofstream(file(), std::ios::binary) << text;
  }

  std::string fileContent() const {
    std::ifstream in(file(), std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
  }

  fs::path root_;
  TempFolder folder_;
  VirtualLoop loop_;
  ScriptedPicker picker_;
  // Printers are virtual ones, reached through the real client, plug-in and transports.
  sim::VirtualBluetooth bluetooth_{loop_};
  LabelController controller_{loop_, folder_, picker_, bluetooth_.lowEnergy()};
  int announcements_ = 0;
};

}  // namespace pellora
