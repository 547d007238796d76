#pragma once

#include <string_view>

namespace pellora::cli {

// The tool's help text, shown by --help and after every wrong use.
extern const std::string_view kUsage;

// A wrong use of the command line: "pellora-cli: MESSAGE", a blank line and the help text on
// standard error. Gives the exit code of a wrong use, 2.
int wrongUse(std::string_view message);

}  // namespace pellora::cli
