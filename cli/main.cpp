// pellora-cli: Pellora's pipeline without a window.
#include <QCoreApplication>
#include <cstdio>
#include <iostream>
#include <string>
#include <string_view>
#include <vector>

#include "app/controller/label_controller.h"
#include "app/core/async/spawn.h"
#include "app/core/printer_profile.h"
#include "app/services/qt_app_data_folder.h"
#include "app/services/qt_event_loop.h"

namespace {

constexpr std::string_view kUsage =
    "Usage: pellora-cli COMMAND [ARGUMENTS]\n"
    "\n"
    "Prints PDFs and pictures on Bluetooth thermal label printers.\n"
    "\n"
    "Commands:\n"
    "  models          List the printer models: id, name, print width in dots, link.\n"
    "  match NAME      Show which printer models a Bluetooth device name belongs to.\n"
    "  settings        Show the saved print settings and the printer chosen for each model.\n"
    "\n"
    "Options:\n"
    "  -h, --help      Show this help.\n"
    "  --version       Show the version.\n";

int listModels() {
  for (const auto& profile : pellora::PrinterProfile::all()) {
    std::cout << profile.id() << '\t' << profile.label() << '\t' << profile.printDots() << '\t'
              << (profile.classic() ? "classic Bluetooth" : "Bluetooth Low Energy") << '\n';
  }
  return 0;
}

int matchName(std::string_view name) {
  bool any = false;
  for (const auto& profile : pellora::PrinterProfile::all()) {
    if (profile.matches(name)) {
      std::cout << profile.id() << '\n';
      any = true;
    }
  }
  if (!any) std::cerr << "No printer model uses the name \"" << name << "\".\n";
  return any ? 0 : 1;
}

int showSettings() {
  pellora::QtEventLoop loop;
  pellora::QtAppDataFolder folder;
  pellora::LabelController controller(loop, folder);
  int status = 0;
  // Started from inside the Qt loop: a quit() before exec() would be lost.
  loop.post([&] {
    pellora::spawn(loop, [](pellora::LabelController& c, int& result) -> pellora::Task<void> {
      co_await c.initialize();
      const auto& s = c.settings();
      std::cout << "file\t" << c._settingsFile().string() << '\n'
                << "model\t" << s.profile().label() << '\n'
                << "size\t" << s.size().name() << '\n'
                << "density\t" << s.density() << '\n'
                << "speed\t" << s.speed() << '\n'
                << "trim\t" << (s.trim() ? "on" : "off") << '\n'
                << "dither\t" << (s.dither() ? "on" : "off") << '\n';
      for (const auto& [model, device] : c.devices()) {
        std::cout << "printer\t" << model << '\t' << device.name << " (" << device.id << ")\n";
      }
      if (c.statusText()) {
        std::cerr << *c.statusText() << '\n';
        result = 1;
      }
      QCoreApplication::quit();
    }(controller, status));
  });
  QCoreApplication::exec();
  return status;
}

}  // namespace

int main(int argc, char** argv) {
  QCoreApplication app(argc, argv);
  QCoreApplication::setApplicationName(pellora::kApplicationName);
  QCoreApplication::setApplicationVersion(PELLORA_VERSION);

  std::vector<std::string> args(argv + 1, argv + argc);
  if (args.empty() || args[0] == "-h" || args[0] == "--help" || args[0] == "help") {
    std::cout << kUsage;
    return args.empty() ? 2 : 0;
  }
  if (args[0] == "--version") {
    std::cout << "pellora-cli " << PELLORA_VERSION << '\n';
    return 0;
  }
  if (args[0] == "models" && args.size() == 1) return listModels();
  if (args[0] == "match" && args.size() == 2) return matchName(args[1]);
  if (args[0] == "settings" && args.size() == 1) return showSettings();
  std::cerr << "pellora-cli: unknown command or wrong arguments: " << args[0] << "\n\n" << kUsage;
  return 2;
}
