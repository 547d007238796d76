/*
 * Turns device URIs into a printer profile with its address, and back. Parsing cuts the text at
 * "://" and the next '/', finds the model by its profile id and refuses a scheme that does not fit
 * that model's link.
 */
#include "app/core/device_uri.h"

namespace pellora {

namespace {

std::string_view schemeOf(PrinterProfile profile) {
  return profile.classic() ? kClassicScheme : kLowEnergyScheme;
}

bool plainText(std::string_view text) {
  for (const char c : text) {
    // The cast keeps bytes above 0x7F, negative where char is signed, from counting as control
    // characters.
    if (static_cast<unsigned char>(c) <= ' ' || c == '/' || c == '?' || c == '#' || c == '\x7f') {
      return false;
    }
  }
  return true;
}

}  // namespace

std::optional<DeviceAddress> parseDeviceUri(std::string_view uri) {
  const auto separator = uri.find("://");
  if (separator == std::string_view::npos) return std::nullopt;
  const std::string_view scheme = uri.substr(0, separator);
  const std::string_view rest = uri.substr(separator + 3);
  const auto slash = rest.find('/');
  if (slash == std::string_view::npos) return std::nullopt;
  const std::string_view model = rest.substr(0, slash);
  const std::string_view address = rest.substr(slash + 1);
  if (address.empty() || !plainText(address)) return std::nullopt;
  for (const PrinterProfile& profile : PrinterProfile::all()) {
    if (profile.id() != model) continue;
    if (schemeOf(profile) != scheme) return std::nullopt;
    constexpr std::string_view kVirtual = "virtual";
    if (address == kVirtual) return DeviceAddress{profile, "", true};
    // The index is in range, since an address of exactly "virtual" has already returned. Without
    // the colon, as in "virtual2", the text is taken as an ordinary address.
    if (address.starts_with(kVirtual) && address[kVirtual.size()] == ':') {
      return DeviceAddress{profile, std::string(address.substr(kVirtual.size() + 1)), true};
    }
    return DeviceAddress{profile, std::string(address), false};
  }
  return std::nullopt;
}

std::string deviceUri(PrinterProfile profile, std::string_view address) {
  return std::string(schemeOf(profile)) + "://" + std::string(profile.id()) + "/" +
         std::string(address);
}

std::string virtualDeviceUri(PrinterProfile profile, std::string_view options) {
  // With no options the colon is left out; parsing reads "virtual" and "virtual:" alike.
  return deviceUri(profile,
                   options.empty() ? std::string("virtual") : "virtual:" + std::string(options));
}

}  // namespace pellora
