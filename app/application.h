#pragma once

#include <QFileDialog>
#include <QPointer>
#include <QWidget>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/controller/label_controller.h"
#include "app/services/file_dialog/qt_file_picker.h"
#include "app/services/qt_app_data_folder.h"
#include "app/services/system_printer/system_printer.h"
#include "app/ui/pellora_app.h"
#include "async/completer.h"
#include "async/qt/qt_event_loop.h"
#include "engine/binary_messenger.h"

namespace pellora {

class Demo;
class QtLowEnergyClient;
namespace ui {
class DemoPrinterWindow;
}

// The running application inside the module: its event loop, the one controller, the printers'
// paths and the application root in the engine's view. Built by the module's entry, which then
// runs the start-up sequence on the loop.
class Application {
 public:
  struct Start {
    std::vector<std::string> arguments;
    engine::BinaryMessenger* messenger = nullptr;
    QWidget* view = nullptr;
    std::filesystem::path assets;
    // Ends the program with an exit code when it cannot start (by default the Qt loop's exit,
    // posted so that it also works before the loop runs).
    std::function<void(int)> quit;
  };

  explicit Application(Start start);
  // Takes the root out of the view, ends every operation still running, detaches the classic
  // client and closes the demo's printers and window.
  ~Application();
  Application(const Application&) = delete;
  Application& operator=(const Application&) = delete;

  // Starts the start-up sequence on the application's loop: window preparation (waited for),
  // the controller, the root, then the settings loaded without being waited for.
  void start();

  LabelController* controller() const { return controller_.get(); }
  EventLoop& loop() { return loop_; }
  ui::PelloraApp* root() const { return root_; }
  // Where the demo writes the labels its printers print (empty outside the demo).
  const std::filesystem::path& demoFolder() const;
  // The demo's virtual printers: the Low Energy one, then the two classic ones (none outside
  // the demo).
  const std::vector<PrinterDevice>& demoPrinters() const;
  // The demo's second window, which shows each label as it is printed (null outside the demo).
  ui::DemoPrinterWindow* demoWindow() const;

 private:
  Task<void> startUp();
  // Window preparation: once the view is in its top-level window, the native title bar goes,
  // the window leaves full screen, maximised or minimised, gets its minimum size and title, and
  // is then shown and focused (not waited for).
  Task<void> prepareWindow();
  // The top-level window the view lives in, once the host has put it there.
  Task<QWidget*> windowReady();

  Start start_;
  QtEventLoop loop_;
  QtAppDataFolder folder_;
  std::unique_ptr<QtFilePicker> picker_;
  // With --demo: its printers, settings and labels.
  std::unique_ptr<Demo> demo_;
  std::unique_ptr<QtLowEnergyClient> lowEnergy_;
  std::unique_ptr<SystemPrinter> systemPrinter_;
  bool kelvaroAttached_ = false;
  std::unique_ptr<LabelController> controller_;
  // The demo writes the labels it prints into its folder after every change.
  Subscription demoListening_;
  QPointer<ui::PelloraApp> root_;
  QPointer<QObject> readyWatch_;
};

}  // namespace pellora
