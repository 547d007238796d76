#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "app/core/printer_profile.h"

namespace pellora {

// The device URI schemes of pellora-printer: one per kind of Bluetooth link.
inline constexpr std::string_view kClassicScheme = "pellora-bt";
inline constexpr std::string_view kLowEnergyScheme = "pellora-ble";

// Where a printer's jobs go: "SCHEME://MODEL/ADDRESS" for a real printer, or
// "SCHEME://MODEL/virtual[:OPTIONS]" for a virtual printer of the model (OPTIONS as in
// pellora-cli's "virtual:OPTIONS").
struct DeviceAddress {
  PrinterProfile profile = PrinterProfile::munbyn;
  // The Bluetooth address, or the virtual printer's options when `isVirtual`.
  std::string address;
  bool isVirtual = false;
};

// Reads a device URI. None when it is not one of ours, names an unknown model, or uses the
// scheme of the other kind of link than its model's.
std::optional<DeviceAddress> parseDeviceUri(std::string_view uri);

// The URI of a printer of `profile` at `address`, or of a virtual printer with `options`.
std::string deviceUri(PrinterProfile profile, std::string_view address);
std::string virtualDeviceUri(PrinterProfile profile, std::string_view options = {});

}  // namespace pellora
