#pragma once

#include <filesystem>
#include <memory>
#include <string>
#include <utility>

#include "engine/app_module_entry.h"
#include "engine/shared_library.h"

namespace pellora::engine {

// The application module loaded into the process (SharedLibrary) with its two entry points.
// Destroying it ends a started application first, then unloads the module.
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
  AppModule(std::unique_ptr<SharedLibrary> library, PelloraAppMainFunction entry,
            PelloraAppExitFunction ending)
      : library_(std::move(library)), main_(entry), exit_(ending) {}

  std::unique_ptr<SharedLibrary> library_;
  PelloraAppMainFunction main_;
  PelloraAppExitFunction exit_;
  PelloraAppInstance* instance_ = nullptr;
};

}  // namespace pellora::engine
