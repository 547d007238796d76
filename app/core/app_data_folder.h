#pragma once

#include <filesystem>

namespace pellora {

// Where the program keeps its per-user files. The program asks the platform; tests use a
// temporary folder.
class AppDataFolder {
 public:
  virtual ~AppDataFolder() = default;
  // Throws when the platform cannot name the folder. The folder need not exist yet.
  virtual std::filesystem::path path() const = 0;
};

}  // namespace pellora
