#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "app/core/device_map.h"
#include "app/core/print_settings.h"

namespace pellora {

// The text of "preferences.json" for these settings and printers: one JSON object without
// indentation, members in a fixed order, non-ASCII text as UTF-8.
std::string encodePreferences(const PrintSettings& settings, const DeviceMap& devices);

// What reading a settings file yields. Loading stops at the first fault; what was read before
// it still applies, so `settings` can be present while `failed` is set.
struct LoadedPreferences {
  std::optional<PrintSettings> settings;
  // Devices to set, in file order.
  std::vector<DeviceMap::Entry> devices;
  bool failed = false;
};

// Reads the text of a settings file. Unknown models and sizes fall back to the defaults,
// density and speed are truncated and clamped, device entries without string "id" and "name"
// are skipped; invalid JSON, a top level that is not an object, a density or speed that is not
// a number, and "devices" that is not an object are faults. Never throws on bad input.
LoadedPreferences decodePreferences(std::string_view text);

}  // namespace pellora
