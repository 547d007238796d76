// A stand-in application module for the engine's loading tests: it keeps its start arguments and
// counts its starts and ends, which the tests read through two exports of their own.
#include <string>
#include <vector>

#include "engine/app_module_entry.h"

struct PelloraAppInstance {
  std::vector<std::string> arguments;
};

namespace {
int starts = 0;
int exits = 0;
std::string lastArguments;
}  // namespace

extern "C" PELLORA_MODULE_EXPORT PelloraAppInstance* PelloraAppMain(const PelloraAppStart* start) {
  ++starts;
  auto* instance = new PelloraAppInstance;
  instance->arguments.assign(start->arguments, start->arguments + start->argumentCount);
  lastArguments.clear();
  for (const std::string& argument : instance->arguments) lastArguments += "[" + argument + "]";
  return instance;
}

extern "C" PELLORA_MODULE_EXPORT void PelloraAppExit(PelloraAppInstance* instance) {
  ++exits;
  delete instance;
}

// Starts and ends so far, as "starts/exits", and the last start's arguments.
extern "C" PELLORA_MODULE_EXPORT const char* TestModuleReport() {
  static std::string report;
  report = std::to_string(starts) + "/" + std::to_string(exits) + " " + lastArguments;
  return report.c_str();
}
