#pragma once

#include <gtest/gtest.h>

#include <QGuiApplication>
#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "app/controller/label_controller.h"
#include "async/virtual_loop.h"
#include "sim/rig/virtual_bluetooth.h"
#include "tests/support/qt_application.h"
#include "tests/support/temporary_folder.h"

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
  static void SetUpTestSuite() { test_support::useQtApplication<QGuiApplication>(); }

  Controller() : folder_(root_ / "Pellora") {
    counting_ = controller_.addListener([this] { ++announcements_; });
  }

  fs::path file() const { return root_ / "Pellora" / "preferences.json"; }

  void writeSettings(const std::string& text) {
    fs::create_directories(file().parent_path());
    std::ofstream(file(), std::ios::binary) << text;
  }

  std::string fileContent() const {
    std::ifstream in(file(), std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
  }

  // Every file the controller renders goes through the real renderer and is counted here;
  // while `failRendering_` is set, renders fail as an unreadable file would.
  Task<std::vector<LabelPage>> render(SourceFile source, PrintSettings settings) {
    ++renders_;
    if (failRendering_) throw std::runtime_error("rendering failed");
    co_return co_await renderer_.render(std::move(source), settings);
  }

  // The test's files and its application data folder, made only when something is written
  // there; all removed after the test.
  test_support::TemporaryFolder temporary_{"pellora-controller"};
  fs::path root_ = temporary_ / "home";
  TempFolder folder_;
  VirtualLoop loop_;
  ScriptedPicker picker_;
  // Printers are virtual ones, reached through the real client, plug-in and transports.
  sim::VirtualBluetooth bluetooth_{loop_};
  LabelRenderer renderer_{loop_};
  int renders_ = 0;
  bool failRendering_ = false;
  LabelController controller_{loop_, folder_, picker_, bluetooth_.lowEnergy(),
                              [this](SourceFile source, PrintSettings settings) {
                                return render(std::move(source), settings);
                              }};
  int announcements_ = 0;
  Subscription counting_;
};

}  // namespace pellora
