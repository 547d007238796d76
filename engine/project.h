#pragma once

#include <filesystem>
#include <string>
#include <utility>
#include <vector>

namespace pellora::engine {

// Where the application module and its data lie, and the application's start arguments. Paths
// inside the data folder are resolved against the program's own folder.
struct Project {
  std::filesystem::path dataFolder;
  std::vector<std::string> arguments;

  std::filesystem::path appModule() const { return dataFolder / "app.so"; }
  std::filesystem::path assetsFolder() const { return dataFolder / "assets"; }
};

}  // namespace pellora::engine
