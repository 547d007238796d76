#pragma once

#include <QPointer>
#include <QString>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "app/core/app_data_folder.h"
#include "app/services/printed_label_files.h"
#include "app/ui/demo_printer_window.h"
#include "async/event_loop.h"
#include "sim/rig/virtual_bluetooth.h"

class QWidget;

namespace pellora {

// Whether the start arguments ask for the demo: virtual printers behind the real Bluetooth
// paths instead of the system's Bluetooth. Every other argument is ignored.
bool wantsDemo(const std::vector<std::string>& arguments);

// Makes a fresh private folder for the demo's labels and settings in the temporary folder
// (never one that someone else prepared under that name), kept when the program ends so that
// the labels can be looked at. Gives none, with the reason in `failure`, when there is no
// usable temporary folder.
std::optional<std::filesystem::path> makeDemoFolder(std::string& failure);

// The demo: a printer of each model in range on virtual Bluetooth, its settings in its own
// folder so that virtual printers never become the user's choice, and each label they print
// written into that folder as a PNG file and shown in the demo printer window.
class Demo {
 public:
  // `folder`: made by makeDemoFolder.
  Demo(EventLoop& loop, std::filesystem::path folder);
  // Closes the demo printer window.
  ~Demo();
  Demo(const Demo&) = delete;
  Demo& operator=(const Demo&) = delete;

  const std::filesystem::path& folder() const { return folder_; }
  // The Low Energy one, then the two classic ones.
  const std::vector<PrinterDevice>& printers() const { return printers_; }
  LowEnergyClient& lowEnergy() { return bluetooth_.lowEnergy(); }
  const AppDataFolder& settingsFolder() const { return settings_; }
  // Null until showWindow.
  ui::DemoPrinterWindow* window() const { return window_; }

  // The demo printer window, shown beside `main` without taking the focus from it (on a later
  // turn of the loop, after the main window has been shown and focused), and closed with it.
  void showWindow(QWidget* main);

  // Deletes the demo printer window, if there is one (the application takes its windows down
  // before its controller and printers).
  void closeWindow();

  // Writes each label printed since the last call as a file, tells its path (or why it could
  // not be written) on standard error, and shows it in the window.
  void writeLabels();

 private:
  EventLoop& loop_;
  std::filesystem::path folder_;
  sim::VirtualBluetooth bluetooth_;
  FixedAppDataFolder settings_;
  std::vector<PrinterDevice> printers_;
  // The model of each printer, as the user knows it.
  std::vector<QString> models_;
  std::vector<PrintedLabelFiles> files_;
  QPointer<ui::DemoPrinterWindow> window_;
};

}  // namespace pellora
