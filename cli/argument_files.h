/*
 * Answers a request to pick files with the paths given at construction, in their order and
 * whatever the request's argument says, so an import can run without a dialog.
 */
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <system_error>
#include <utility>
#include <vector>

#include "app/core/file_picker.h"

namespace pellora::cli {

// The files named on the command line, as if picked in the file dialog.
class ArgumentFiles final : public FilePicker {
 public:
  explicit ArgumentFiles(std::vector<std::filesystem::path> files) : files_(std::move(files)) {}
  Task<std::vector<PickedFile>> pickFiles(std::vector<std::string>) override {
    std::vector<PickedFile> picked;
    for (const auto& file : files_) {
      std::error_code error;
      // The error_code overload does not throw: a file that cannot be measured is still listed,
      // with no size.
      const auto size = std::filesystem::file_size(file, error);
      picked.push_back({file.filename().string(),
                        error ? std::nullopt : std::optional<std::uint64_t>(size), file});
    }
    co_return picked;
  }

 private:
  std::vector<std::filesystem::path> files_;
};

}  // namespace pellora::cli
