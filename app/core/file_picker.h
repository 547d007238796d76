#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "async/task.h"

namespace pellora {

// A file the user picked.
struct PickedFile {
  // The file's name without its folder.
  std::string name;
  // The size the platform reports, if it reports one.
  std::optional<std::uint64_t> size;
  std::filesystem::path path;
};

// The platform's file-open dialog: several files, filtered by extension. The program shows the
// real dialog; tests script the answers.
class FilePicker {
 public:
  virtual ~FilePicker() = default;
  // The files picked, in the dialog's order; none when the user cancels.
  virtual Task<std::vector<PickedFile>> pickFiles(std::vector<std::string> extensions) = 0;
};

}  // namespace pellora
