#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "sim/command_stream.h"

namespace pellora {

// What a virtual printer printed, as PNG files in a folder: PREFIX001.png, PREFIX002.png, … in
// the order printed, each the label's dots as its preview shows them. Written through the
// writer its user chooses, so that each keeps its own rules for the folder it writes to.
class PrintedLabelFiles {
 public:
  // Writes `bytes` as the file `file`; throws std::exception with the text to show on failure.
  using WriteFile =
      std::function<void(const std::filesystem::path& file, std::span<const std::uint8_t> bytes)>;

  PrintedLabelFiles(std::filesystem::path folder, std::string prefix, WriteFile write);

  struct Label {
    // Its number on the printer, counted from 1.
    int number = 0;
    std::filesystem::path file;
    std::vector<std::uint8_t> png;
    // Why the file could not be written; empty when it was.
    std::string failure;
  };

  // Writes the first label of `printed` (everything the printer has printed so far) that no
  // earlier call took, and gives it; none when every label has been taken. A label whose file
  // could not be written is taken all the same, so that the next call goes on with the next.
  std::optional<Label> writeNext(const std::vector<sim::PrintedLabel>& printed);

 private:
  std::filesystem::path folder_;
  std::string prefix_;
  WriteFile write_;
  std::size_t taken_ = 0;
};

}  // namespace pellora
