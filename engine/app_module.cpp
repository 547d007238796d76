#include "engine/app_module.h"

#include <dlfcn.h>

namespace pellora::engine {

std::unique_ptr<AppModule> AppModule::load(const std::filesystem::path& path, std::string& error) {
  std::error_code ignored;
  if (!std::filesystem::is_regular_file(path, ignored)) {
    error = "No application module at " + path.string();
    return nullptr;
  }
  // RTLD_LOCAL keeps the module's symbols to itself; RTLD_NOW finds a missing symbol here, not
  // in the middle of a run.
  void* handle = ::dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (handle == nullptr) {
    const char* reason = ::dlerror();
    error = reason ? reason : "Cannot load " + path.string();
    return nullptr;
  }
  // dlsym gives an object pointer; POSIX guarantees it converts to the function's type.
  auto* entry = reinterpret_cast<PelloraAppMainFunction>(::dlsym(handle, PELLORA_APP_MAIN));
  auto* ending = reinterpret_cast<PelloraAppExitFunction>(::dlsym(handle, PELLORA_APP_EXIT));
  if (entry == nullptr || ending == nullptr) {
    error = path.string() + " has no application entry";
    ::dlclose(handle);
    return nullptr;
  }
  return std::unique_ptr<AppModule>(new AppModule(handle, entry, ending));
}

AppModule::~AppModule() {
  exit();
  ::dlclose(handle_);
}

bool AppModule::start(const PelloraAppStart& start) {
  if (instance_ != nullptr) return false;
  instance_ = main_(&start);
  return instance_ != nullptr;
}

void AppModule::exit() {
  if (instance_ == nullptr) return;
  exit_(instance_);
  instance_ = nullptr;
}

}  // namespace pellora::engine
