// Any bytes as a settings file: the reader must end in a result, never crash or hang, and
// whatever it accepts must survive a save and load unchanged.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "app/core/preferences.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace pellora;
  const LoadedPreferences loaded =
      decodePreferences(std::string_view(reinterpret_cast<const char*>(data), size));
  if (loaded.settings) {
    const auto& s = *loaded.settings;
    if (s.density() < 1 || s.density() > 15 || s.speed() < 1 || s.speed() > 6) std::abort();
    DeviceMap devices;
    for (const auto& [key, device] : loaded.devices) devices.set(key, device);
    const LoadedPreferences again = decodePreferences(encodePreferences(s, devices));
    if (again.failed || again.settings != loaded.settings) std::abort();
  }
  return 0;
}
