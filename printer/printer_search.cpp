#include "printer/printer_search.h"

#include <cctype>
#include <regex>
#include <unordered_map>

#include "app/core/device_uri.h"
#include "async/sleep.h"

namespace pellora::printer {

namespace {

// "AA:BB:CC:DD:EE:FF" in either letter case, upper-cased; none for anything else, so that a
// device's own text never shapes a device URI.
std::optional<std::string> bluetoothAddress(std::string_view text) {
  static const std::regex address("([0-9A-Fa-f]{2}:){5}[0-9A-Fa-f]{2}");
  std::string plain(text);
  if (!std::regex_match(plain, address)) return std::nullopt;
  for (char& c : plain) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return plain;
}

// A device's name as a line of text: control characters become spaces.
std::string readable(std::string_view name) {
  std::string line(name);
  for (char& c : line) {
    if (static_cast<unsigned char>(c) < ' ' || c == '\x7f') c = ' ';
  }
  return line;
}

std::string deviceIdOf(PrinterProfile profile) {
  return "MFG:Pellora;MDL:" + std::string(profile.id()) + ";CMD:PELLORA;";
}

}  // namespace

std::optional<PrinterProfile> modelNamed(std::string_view name, bool classic) {
  for (const PrinterProfile& profile : PrinterProfile::all()) {
    if (profile.classic() == classic && profile.matches(name)) return profile;
  }
  return std::nullopt;
}

DeviceEntry deviceEntry(const FoundPrinter& printer) {
  return {deviceUri(printer.profile, printer.address),
          readable(printer.name) + " (" + std::string(printer.profile.label()) + ", " +
              printer.address + ")",
          deviceIdOf(printer.profile)};
}

DeviceEntry virtualDeviceEntry(PrinterProfile profile) {
  return {virtualDeviceUri(profile), std::string(profile.label()) + " (virtual)",
          deviceIdOf(profile)};
}

PrinterSearch::PrinterSearch(EventLoop& loop, std::shared_ptr<kelvaro::os::Bluetooth> classic,
                             LowEnergyClient& lowEnergy)
    : loop_(loop), classic_(std::move(classic)), lowEnergy_(lowEnergy) {}

std::vector<FoundPrinter> PrinterSearch::pairedClassic() {
  std::vector<kelvaro::os::DeviceInformation> paired;
  try {
    paired = classic_->PairedClassicDevices();
  } catch (const std::exception&) {
    // No BlueZ, no adapter or the adapter off: no paired printer can be reached now.
    return {};
  }
  std::vector<FoundPrinter> found;
  for (const auto& device : paired) {
    const auto profile = modelNamed(device.name, true);
    // The address is the text after the last dash of the device's id, unless told on its own.
    const std::string& where = device.properties.device_address.value_or(device.id);
    const auto address = bluetoothAddress(where.substr(where.rfind('-') + 1));
    if (profile && address) found.push_back({*profile, *address, device.name});
  }
  return found;
}

Task<std::vector<FoundPrinter>> PrinterSearch::lowEnergy() {
  std::vector<FoundPrinter> found;
  std::unordered_map<std::string, std::size_t> places;
  Subscription results = lowEnergy_.scanResults([&](const LowEnergyScanResult& result) {
    const std::string name = result.name.value_or(std::string());
    const auto profile = modelNamed(name, false);
    const auto address = bluetoothAddress(result.deviceId);
    if (!profile || !address) return;
    const auto [place, added] = places.try_emplace(*address, found.size());
    if (added) {
      found.push_back({*profile, *address, name});
    } else {
      found[place->second].profile = *profile;
      found[place->second].name = name;
    }
  });
  bool scanning = false;
  try {
    co_await lowEnergy_.startScan();
    scanning = true;
    co_await sleep(loop_, kScanTime);
  } catch (const std::exception&) {
    // No adapter, or the scan refused: what was heard so far stands.
  }
  results.end();
  if (scanning) {
    try {
      co_await lowEnergy_.stopScan();
    } catch (const std::exception&) {
    }
  }
  co_return found;
}

}  // namespace pellora::printer
