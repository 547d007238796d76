// pellora-cli: Pellora's pipeline without a window. Each command lives in a file of its own;
// this file prepares the process and picks the command.
#include <signal.h>

#include <QCoreApplication>
#include <QGuiApplication>
#include <iostream>
#include <string>
#include <vector>

#include "app/services/allocator_tuning.h"
#include "app/services/qt_app_data_folder.h"
#include "cli/batch.h"
#include "cli/info.h"
#include "cli/print.h"
#include "cli/printers.h"
#include "cli/usage.h"
#include "plugin/kelvaro_plugin_c_api.h"

int main(int argc, char** argv) {
  pellora::tuneAllocatorForPages();
  // A reader that goes away (| head) must not end a run half way: lines that cannot be written
  // are dropped, the run goes on and disconnects its printer.
  ::signal(SIGPIPE, SIG_IGN);
  // Standard output is for results and status lines; the plug-in's diagnostics go with ours.
  KelvaroPluginCApiSetLogSink(&std::cerr);
  // The tool never shows a window; the offscreen platform serves fonts and pictures anywhere.
  if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
  QGuiApplication app(argc, argv);
  QCoreApplication::setApplicationName(pellora::kApplicationName);
  QCoreApplication::setApplicationVersion(PELLORA_VERSION);

  using namespace pellora::cli;
  const std::vector<std::string> args(argv + 1, argv + argc);
  if (args.empty() || args[0] == "-h" || args[0] == "--help" || args[0] == "help") {
    std::cout << kUsage;
    return args.empty() ? 2 : 0;
  }
  const std::string& command = args[0];
  if (command == "--version") {
    std::cout << "pellora-cli " << PELLORA_VERSION << '\n';
    return 0;
  }
  if (command == "render") return renderBatch(args, false);
  if (command == "encode") return renderBatch(args, true);
  if (command == "print") return printBatch(args);
  if (command == "find") return findPrinters(args);
  if (command == "pair") return pairOrUnpair(args, true);
  if (command == "unpair") return pairOrUnpair(args, false);
  if (command == "models" && args.size() == 1) return listModels();
  if (command == "match" && args.size() == 2) return matchName(args[1]);
  if (command == "settings" && args.size() == 1) return showSettings();
  return wrongUse("unknown command or wrong arguments: " + command);
}
