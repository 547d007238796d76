#pragma once

#include <string>

namespace pellora {

// A printer found by a search and remembered per model.
struct PrinterDevice {
  // The platform's identifier of the device, also stored in the settings file.
  std::string id;
  // The printer's Bluetooth name as shown to the user.
  std::string name;

  bool operator==(const PrinterDevice&) const = default;
};

}  // namespace pellora
