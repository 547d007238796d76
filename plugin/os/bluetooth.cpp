#include "plugin/os/bluetooth.h"

#include <cstdio>
#include <iterator>
#include <utility>

namespace kelvaro::os {

OsError::OsError(std::int32_t code, std::string message)
    : std::runtime_error(message), code_(code), message_(std::move(message)) {}

std::string ToString(const Guid& guid) {
  char text[37];
  std::snprintf(text, sizeof text, "%08X-%04X-%04X-%02X%02X-%02X%02X%02X%02X%02X%02X",
                static_cast<unsigned>(guid.data1), static_cast<unsigned>(guid.data2),
                static_cast<unsigned>(guid.data3), guid.data4[0], guid.data4[1], guid.data4[2],
                guid.data4[3], guid.data4[4], guid.data4[5], guid.data4[6], guid.data4[7]);
  return text;
}

void ApplyUpdate(DeviceInformation& record, const DeviceInformationUpdate& update) {
  if (update.properties.device_address)
    record.properties.device_address = update.properties.device_address;
  if (update.properties.is_paired) {
    record.properties.is_paired = update.properties.is_paired;
    record.paired = *update.properties.is_paired;
  }
  if (update.properties.signal_strength) {
    record.properties.signal_strength = update.properties.signal_strength;
  }
  if (update.name) record.name = *update.name;
}

const char* PairingStatusName(PairingResultStatus status) {
  static constexpr const char* kNames[] = {"Paired",
                                           "NotReadyToPair",
                                           "NotPaired",
                                           "AlreadyPaired",
                                           "ConnectionRejected",
                                           "TooManyConnections",
                                           "HardwareFailure",
                                           "AuthenticationTimeout",
                                           "AuthenticationNotAllowed",
                                           "AuthenticationFailure",
                                           "NoSupportedProfiles",
                                           "ProtectionLevelCouldNotBeMet",
                                           "AccessDenied",
                                           "InvalidCeremonyData",
                                           "PairingCanceled",
                                           "OperationAlreadyInProgress",
                                           "RequiredHandlerNotRegistered",
                                           "RejectedByHandler",
                                           "RemoteDeviceHasAssociation",
                                           "Failed"};
  if (status < 0 || status >= static_cast<int>(std::size(kNames))) return "UnknownStatus";
  return kNames[status];
}

std::string AddressText(BluetoothAddress address) {
  char text[18];
  std::snprintf(
      text, sizeof text, "%02X:%02X:%02X:%02X:%02X:%02X",
      static_cast<unsigned>((address >> 40) & 0xFF), static_cast<unsigned>((address >> 32) & 0xFF),
      static_cast<unsigned>((address >> 24) & 0xFF), static_cast<unsigned>((address >> 16) & 0xFF),
      static_cast<unsigned>((address >> 8) & 0xFF), static_cast<unsigned>(address & 0xFF));
  return text;
}

std::string AssociationEndpointId(BluetoothAddress local, BluetoothAddress device,
                                  bool low_energy) {
  const std::string protocol = low_energy ? "BluetoothLE" : "Bluetooth";
  return protocol + "#" + protocol + AddressText(local) + "-" + AddressText(device);
}

}  // namespace kelvaro::os
