#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/core/print_settings.h"
#include "app/core/printer_profile.h"

namespace pellora::cli {

// The printer model with the id `id` (see models).
std::optional<PrinterProfile> modelWithId(std::string_view id);

enum class BatchCommand { render, encode, print };

// The options of render, encode and print.
struct BatchOptions {
  PrintSettings settings;
  bool segmented = false;
  std::filesystem::path out;
  std::vector<std::filesystem::path> files;
  // print only
  int copies = 1;
  std::string printer;
  std::filesystem::path printed;
};

// Reads the arguments of render, encode or print (args[0]: the command); gives the error text
// of a wrong use, or none.
std::optional<std::string> readBatchOptions(const std::vector<std::string>& args,
                                            BatchCommand command, BatchOptions& options);

}  // namespace pellora::cli
