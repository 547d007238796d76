/*
 * Loads an application module, looks up its two entry points by name, and keeps the instance that
 * start() receives until exit() hands it back.
 */
#include "engine/app_module.h"

namespace pellora::engine {

std::unique_ptr<AppModule> AppModule::load(const std::filesystem::path& path, std::string& error) {
  std::error_code ignored;
  if (!std::filesystem::is_regular_file(path, ignored)) {
    error = "No application module at " + path.string();
    return nullptr;
  }
  auto library = SharedLibrary::open(path, error);
  if (library == nullptr) return nullptr;
  const auto entry = library->function<PelloraAppMainFunction>(PELLORA_APP_MAIN);
  const auto ending = library->function<PelloraAppExitFunction>(PELLORA_APP_EXIT);
  // Both entry points are required; returning here drops `library`, which unloads the file again.
  if (entry == nullptr || ending == nullptr) {
    error = path.string() + " has no application entry";
    return nullptr;
  }
  return std::unique_ptr<AppModule>(new AppModule(std::move(library), entry, ending));
}

AppModule::~AppModule() {
  // The application ends before its code is unloaded.
  exit();
}

bool AppModule::start(const PelloraAppStart& start) {
  if (instance_ != nullptr) return false;
  instance_ = main_(&start);
  return instance_ != nullptr;
}

void AppModule::exit() {
  // Null means never started, failed to start or already ended, so the destructor's call after an
  // explicit exit() does nothing.
  if (instance_ == nullptr) return;
  exit_(instance_);
  instance_ = nullptr;
}

}  // namespace pellora::engine
