#pragma once

#include <filesystem>
#include <memory>
#include <string>

namespace pellora::engine {

// A shared library loaded into the process: dlopen/dlsym/dlclose on Linux,
// LoadLibraryW/GetProcAddress/FreeLibrary on Windows. The file name is used as it stands on both
// (the application module is "app.so" on Windows too). Unloaded when destroyed.
class SharedLibrary {
 public:
  // The library at `path`, or null with the system's reason in `error`.
  static std::unique_ptr<SharedLibrary> open(const std::filesystem::path& path, std::string& error);
  ~SharedLibrary();
  SharedLibrary(const SharedLibrary&) = delete;
  SharedLibrary& operator=(const SharedLibrary&) = delete;

  // The address of the exported function `name`, or null when the library exports none.
  void* symbol(const char* name) const;

  // The exported function `name` as a pointer of type `Function`, or null.
  template <typename Function>
  Function function(const char* name) const {
    // Both systems give a function's address as an untyped pointer; POSIX and Windows guarantee
    // that it converts back to the function's own type.
    return reinterpret_cast<Function>(symbol(name));
  }

 private:
  explicit SharedLibrary(void* handle) : handle_(handle) {}

  void* handle_;
};

}  // namespace pellora::engine
