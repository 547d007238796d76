#pragma once

#include <string>

namespace pellora {

// The system the program runs on, as the printer report names it.
struct OperatingSystem {
  // In lower case: "windows", "linux", "macos".
  std::string name;
  // The version text as the platform reports it.
  std::string version;
};

OperatingSystem currentOperatingSystem();

}  // namespace pellora
