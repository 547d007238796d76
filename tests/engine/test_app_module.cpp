// A small application module for the engine's tests: it draws a label into the view, remembers
// its start and whether it was ended, and registers nothing else. Run by the real program with
// PELLORA_TEST_MODULE_REPORT set, it prints the start arguments, the window's layout direction
// and whether the classic-Bluetooth plug-in serves its channels, and ends the program.
#include <QApplication>
#include <QLabel>
#include <QTimer>
#include <QVBoxLayout>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "engine/app_module_entry.h"
#include "engine/binary_messenger.h"

struct PelloraAppInstance {
  QLabel* label = nullptr;
};

namespace {
std::vector<std::string> startArguments;
int exits = 0;
}  // namespace

extern "C" __attribute__((visibility("default"))) PelloraAppInstance* PelloraAppMain(
    const PelloraAppStart* start) {
  startArguments.assign(start->arguments, start->arguments + start->argumentCount);
  auto* view = static_cast<QWidget*>(start->view);
  auto* instance = new PelloraAppInstance;
  instance->label = new QLabel(QStringLiteral("test module"));
  auto* layout = new QVBoxLayout(view);
  layout->addWidget(instance->label);
  if (std::getenv("PELLORA_TEST_MODULE_REPORT") != nullptr) {
    // Reported once the loop runs: the host registers the classic-Bluetooth plug-in after the
    // module has started, before the first frame.
    const auto* messenger = static_cast<const pellora::engine::BinaryMessenger*>(start->messenger);
    QTimer::singleShot(0, [messenger] {
      std::string line = "arguments:";
      for (const std::string& argument : startArguments) line += " [" + argument + "]";
      const bool classic =
          messenger != nullptr &&
          messenger->hasHandler("pellora.channel.kelvaro.BluetoothSerialPlatformChannel.connect") &&
          messenger->hasHandler(
              "pellora.channel.kelvaro.AccessoryPlatformChannel.getPairedDevices");
      std::printf(
          "%s\ndirection: %s\nclassic plug-in: %s\n", line.c_str(),
          QGuiApplication::layoutDirection() == Qt::RightToLeft ? "right-to-left" : "left-to-right",
          classic ? "registered" : "missing");
      std::fflush(stdout);
      QCoreApplication::exit(0);
    });
  }
  return instance;
}

extern "C" __attribute__((visibility("default"))) void PelloraAppExit(
    PelloraAppInstance* instance) {
  delete instance->label;
  delete instance;
  ++exits;
}

// What the test reads back.
extern "C" __attribute__((visibility("default"))) int TestModuleExits() {
  return exits;
}
extern "C" __attribute__((visibility("default"))) const char* TestModuleArgument(int i) {
  return i < static_cast<int>(startArguments.size())
             ? startArguments[static_cast<std::size_t>(i)].c_str()
             : nullptr;
}
