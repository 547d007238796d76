#pragma once

#include <filesystem>
#include <memory>
#include <string>

#include "engine/app_module_entry.h"

namespace pellora::engine {

// The application module loaded into the process (dlopen) with its two entry points. Destroying
// it ends a started application first, then unloads the module.
class AppModule {
 public:
  // The module at `path`, or null with the reason in `error`: a missing file, a file the system
  // cannot load, or one without the entry points.
  static std::unique_ptr<AppModule> load(const std::filesystem::path& path, std::string& error);
  ~AppModule();
  AppModule(const AppModule&) = delete;
  AppModule& operator=(const AppModule&) = delete;

  // Calls the module's entry; false when the application did not start. Once only.
  bool start(const PelloraAppStart& start);
  // Ends the application now (if it runs); the destructor does it otherwise.
  void exit();

 private:
  AppModule(void* handle, PelloraAppMainFunction entry, PelloraAppExitFunction ending)
      : handle_(handle), main_(entry), exit_(ending) {}

  void* handle_;
  PelloraAppMainFunction main_;
  PelloraAppExitFunction exit_;
  PelloraAppInstance* instance_ = nullptr;
};

}  // namespace pellora::engine
