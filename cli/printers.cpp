/*
 * Runs the commands that search for printers and that pair or unpair one. Each command checks its
 * arguments first, then builds an event loop and a PrinterRoute, and hands a coroutine (listFound
 * or changePairing) to CommandRun, whose result is the exit code. A search goes through
 * LabelController, while pairing calls the static Kelvaro client directly, so the route must stay
 * alive for the whole run. Results go to standard output, problems and notes to standard error.
 */
#include "cli/printers.h"

#include <iostream>
#include <memory>
#include <optional>
#include <stdexcept>

#include "app/controller/label_controller.h"
#include "async/qt/qt_event_loop.h"
#include "cli/argument_files.h"
#include "cli/batch_options.h"
#include "cli/command_line.h"
#include "cli/command_run.h"
#include "cli/printer_route.h"
#include "cli/scratch_folder.h"
#include "cli/tab_fields.h"
#include "cli/terminal_pin_prompt.h"
#include "cli/usage.h"
#include "kelvaro/kelvaro.h"
#include "kelvaro/src/channels/platform_error.h"

namespace pellora::cli {

namespace {

// A channel failure as one line: its code, and its message when it has one.
std::string describe(const kelvaro::PlatformError& error) {
  return error.message().empty() ? error.code() : error.code() + ": " + error.message();
}

// Searches for printers of `profile` and lists each found. Gives the exit code.
Task<int> listFound(LabelController& controller, PrinterProfile profile) {
  // The model must be in the settings before the search, which is given no profile of its own.
  co_await controller.updateSettings(controller.settings().copyWith({.profile = profile}));
  co_await controller.findPrinters();
  for (const auto& device : controller.found()) {
    // Id, tab, name; tabField escapes both so that a tab or newline in a name cannot break the
    // line up.
    std::cout << tabField(device.id) << '\t' << tabField(device.name) << '\n';
  }
  if (controller.errorText()) std::cerr << *controller.errorText() << '\n';
  // An empty search is explained by the controller's status, on standard error so that the list
  // itself stays empty.
  if (controller.found().empty() && controller.statusText()) {
    std::cerr << *controller.statusText() << '\n';
  }
  // Any printer found means success, even if an error was shown as well.
  co_return controller.found().empty() ? 1 : 0;
}

// Pairs `device`, or removes its pairing. Gives the exit code.
Task<int> changePairing(std::string device, bool pair) {
  // `device` is taken by value, so the coroutine keeps its own copy while it is suspended. A
  // refused pairing (false) and a PlatformError both end in exit code 1; other exceptions pass on
  // to the run.
  try {
    if (pair) {
      auto asking = kelvaro::Kelvaro::pair(device);
      const bool paired = co_await std::move(asking);
      if (paired) {
        std::cout << "Paired " << device << '\n';
      } else {
        std::cerr << "Pairing with " << device << " did not succeed.\n";
      }
      co_return paired ? 0 : 1;
    }
    auto removing = kelvaro::Kelvaro::unpair(device);
    co_await std::move(removing);
    std::cout << "Unpaired " << device << '\n';
    co_return 0;
  } catch (const kelvaro::PlatformError& error) {
    std::cerr << describe(error) << '\n';
  }
  co_return 1;
}

}  // namespace

int findPrinters(const std::vector<std::string>& args) {
  const CommandLine read =
      readCommandLine(args, {.options = {{"--model", true}, {"--printer", true}}});
  PrinterProfile profile = PrinterProfile::munbyn;
  std::string printer;
  const auto unexpected = [](const std::string& argument) {
    return wrongUse("find: unexpected argument: " + argument);
  };
  for (const CommandLine::Option& option : read.options) {
    // An option without its value is reported like an unknown argument. When an option is
    // repeated, the last value holds.
    if (!option.value) return unexpected(option.name);
    if (option.name == "--model") {
      const auto model = modelWithId(*option.value);
      if (!model) return wrongUse("unknown model: " + *option.value);
      profile = *model;
    } else {
      // Only a virtual printer can be named: a real one is searched for.
      if (!virtualPrinterOptions(*option.value)) return unexpected(option.name);
      // The grammar above has just two options, so this branch is --printer.
      printer = *option.value;
    }
  }
  if (read.unexpected) return unexpected(*read.unexpected);

  // Locals are destroyed in reverse order, so the loop outlives the route and the controller built
  // on it.
  QtEventLoop loop;
  std::optional<PrinterRoute> route;
  try {
    // alwaysClassic sets up the classic plug-in even when the model is a Low Energy one. With no
    // --pin here, a PIN question goes to the terminal.
    route.emplace(loop, PrinterRoute::Options{
                            .profile = profile,
                            .printer = printer,
                            .alwaysClassic = true,
                            .pinPrompt = std::make_shared<TerminalPinPrompt>(std::nullopt)});
  } catch (const std::invalid_argument& error) {
    return wrongUse(error.what());
  }
  // The model chosen for this search is stored in a throwaway folder, and the controller gets an
  // empty list of files because nothing is printed.
  ScratchFolder folder;
  ArgumentFiles none({});
  LabelController controller(loop, folder, none, route->lowEnergy());
  CommandRun run(loop);
  return run.run([&] { return listFound(controller, profile); });
}

int pairOrUnpair(const std::vector<std::string>& args, bool pair) {
  // --pin belongs to the grammar of pair alone. args[0], the command's name, opens the messages
  // below, so args must not be empty.
  Grammar grammar{.maxPositionals = 1};
  if (pair) grammar.options.push_back({"--pin", true});
  const CommandLine read = readCommandLine(args, grammar);
  std::optional<std::string> pin;
  for (const CommandLine::Option& option : read.options) {
    if (!option.value) return wrongUse(args[0] + ": unexpected argument: " + option.name);
    // Only --pin can reach this point, as no other option is in the grammar.
    pin = option.value;
  }
  if (read.unexpected) return wrongUse(args[0] + ": unexpected argument: " + *read.unexpected);
  if (read.positionals.empty()) return wrongUse(args[0] + " needs an ADDRESS");
  const std::string& address = read.positionals.front();

  QtEventLoop loop;
  std::optional<PrinterRoute> route;
  try {
    // No model is asked for: alwaysClassic brings up the plug-in whatever profile stands here. A
    // virtual printer starts unpaired for pair; for unpair its own options decide.
    route.emplace(loop, PrinterRoute::Options{.profile = PrinterProfile::phomemo241,
                                              .printer = address,
                                              .alwaysClassic = true,
                                              .pinPrompt = std::make_shared<TerminalPinPrompt>(pin),
                                              .unpaired = pair});
  } catch (const std::invalid_argument& error) {
    return wrongUse(error.what());
  }
  // For "virtual" this is the simulated printer's id rather than the word typed; for a real
  // printer it is the address as given.
  const std::string target = route->device() ? route->device()->id : address;
  CommandRun run(loop);
  return run.run([&] { return changePairing(target, pair); });
}

}  // namespace pellora::cli
