/*
 * Recognises classic endpoint ids and converts system device records into the application's
 * records, preferring reported properties over the record's own fields.
 */
#include "plugin/device_conversion.h"

#include <regex>

namespace kelvaro {

bool IsClassicEndpointId(const std::string& id) {
  // Group 2 names the protocol; only "Bluetooth" (not "BluetoothLE") is classic.
  static const std::regex pattern(R"((^\w+)#(Bluetooth|BluetoothLE)((?:..:){5}..)-((?:..:){5}..)$)",
                                  std::regex::ECMAScript);
  std::smatch match;
  // The whole id must match, so text before or after it fails.
  return std::regex_match(id, match, pattern) && match[2].str() == "Bluetooth";
}

std::string AddressAfterLastDash(const std::string& text) {
  const auto dash = text.rfind('-');
  // "x-y-z" gives "z"; a trailing dash gives empty text.
  return dash == std::string::npos ? text : text.substr(dash + 1);
}

BluetoothDevice ToBluetoothDevice(const os::DeviceInformation& device) {
  const std::string address =
      AddressAfterLastDash(device.properties.device_address.value_or(device.id));
  // A property that is present wins even when it is false.
  const bool paired = device.properties.is_paired.value_or(device.paired);
  const std::int64_t rssi = device.properties.signal_strength.value_or(0);
  return BluetoothDevice(address, &device.name, paired, nullptr, rssi, nullptr, nullptr);
}

}  // namespace kelvaro
