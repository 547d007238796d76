#pragma once

#include <filesystem>
#include <utility>

namespace pellora {

// Where the program keeps its per-user files. The program asks the platform; tests use a
// temporary folder.
class AppDataFolder {
 public:
  virtual ~AppDataFolder() = default;
  // Throws when the platform cannot name the folder. The folder need not exist yet.
  virtual std::filesystem::path path() const = 0;
};

// A data folder at a place given up front: the demo's own, or a test's.
class FixedAppDataFolder final : public AppDataFolder {
 public:
  explicit FixedAppDataFolder(std::filesystem::path path) : path_(std::move(path)) {}
  std::filesystem::path path() const override { return path_; }

 private:
  std::filesystem::path path_;
};

}  // namespace pellora
