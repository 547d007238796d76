/*
 * Answers three questions on standard output as tab-separated lines: which printer models there
 * are, which of them match a name, and what the saved settings are. The first two only walk
 * PrinterProfile::all(). The settings come from a controller, so showSettings() builds one on a Qt
 * loop and lets CommandRun take writeSettings() to its exit code.
 */
#include "cli/info.h"

#include <iostream>

#include "app/controller/label_controller.h"
#include "app/core/printer_profile.h"
#include "app/services/bluetooth/qt_low_energy_client.h"
#include "app/services/qt_app_data_folder.h"
#include "async/qt/qt_event_loop.h"
#include "cli/argument_files.h"
#include "cli/command_run.h"
#include "cli/tab_fields.h"

namespace pellora::cli {

namespace {

// Loads the settings as the application does and writes them as lines. Gives the exit code:
// 1 when they could not be loaded as saved.
Task<int> writeSettings(LabelController& controller, const AppDataFolder& folder) {
  co_await controller.initialize();
  const auto& s = controller.settings();
  std::cout << "file\t" << tabField(settingsFileIn(folder).string()) << '\n'
            << "model\t" << s.profile().label() << '\n'
            << "size\t" << s.size().name() << '\n'
            << "density\t" << s.density() << '\n'
            << "speed\t" << s.speed() << '\n'
            << "trim\t" << (s.trim() ? "on" : "off") << '\n'
            << "dither\t" << (s.dither() ? "on" : "off") << '\n';
  for (const auto& [model, device] : controller.devices()) {
    std::cout << "printer\t" << tabField(model) << '\t'
              << tabField(device.name + " (" + device.id + ")") << '\n';
  }
  // A status text after initialize() counts as a failed load; the lines above are written all the
  // same, and the text goes to standard error.
  if (controller.statusText()) {
    std::cerr << *controller.statusText() << '\n';
    co_return 1;
  }
  co_return 0;
}

}  // namespace

int listModels() {
  for (const auto& profile : PrinterProfile::all()) {
    std::cout << profile.id() << '\t' << profile.label() << '\t' << profile.printDots() << '\t'
              << (profile.classic() ? "classic Bluetooth" : "Bluetooth Low Energy") << '\n';
  }
  return 0;
}

int matchName(std::string_view name) {
  bool any = false;
  for (const auto& profile : PrinterProfile::all()) {
    // The search goes on after a match, so a name that fits several models gets a line for each.
    if (profile.matches(name)) {
      std::cout << profile.id() << '\n';
      any = true;
    }
  }
  if (!any) std::cerr << "No printer model uses the name \"" << name << "\".\n";
  return any ? 0 : 1;
}

int showSettings() {
  QtEventLoop loop;
  QtAppDataFolder folder;
  ArgumentFiles none({});
  QtLowEnergyClient lowEnergy(loop);
  LabelController controller(loop, folder, none, lowEnergy);
  CommandRun run(loop);
  // Capturing by reference holds because run() returns only after the loop has ended, while
  // controller and folder still exist.
  return run.run([&] { return writeSettings(controller, folder); });
}

}  // namespace pellora::cli
