/*
 * Builds the text forms of service identifiers, addresses, endpoint ids and pairing outcomes, and
 * merges watcher updates into device records. The functions share no state: ApplyUpdate changes
 * the record passed to it, and the others work from their arguments alone. AssociationEndpointId
 * formats both addresses through AddressText, so a change of that format changes the ids too.
 */
#include "plugin/os/bluetooth.h"

#include <cstdio>
#include <utility>

namespace kelvaro::os {

// The base class is initialised before the members, so it copies the text while it is still
// intact; only then is the text moved into message_.
OsError::OsError(std::int32_t code, std::string message)
    : std::runtime_error(message), code_(code), message_(std::move(message)) {}

std::string ToString(const Guid& guid) {
  // 32 hexadecimal digits, four dashes and the terminating null make 37.
  char text[37];
  std::snprintf(text, sizeof text, "%08X-%04X-%04X-%02X%02X-%02X%02X%02X%02X%02X%02X",
                static_cast<unsigned>(guid.data1), static_cast<unsigned>(guid.data2),
                static_cast<unsigned>(guid.data3), guid.data4[0], guid.data4[1], guid.data4[2],
                guid.data4[3], guid.data4[4], guid.data4[5], guid.data4[6], guid.data4[7]);
  return text;
}

// Fields absent from the update keep their old value in the record.
void ApplyUpdate(DeviceInformation& record, const DeviceInformationUpdate& update) {
  if (update.properties.device_address)
    record.properties.device_address = update.properties.device_address;
  // Tests presence, not value: an update carrying false must still clear the pairing. The state is
  // held twice in the record, so both copies change together.
  if (update.properties.is_paired) {
    record.properties.is_paired = update.properties.is_paired;
    record.paired = *update.properties.is_paired;
  }
  if (update.properties.signal_strength) {
    record.properties.signal_strength = update.properties.signal_strength;
  }
  // A name that is present but empty replaces the old one.
  if (update.name) record.name = *update.name;
}

const char* PairingStatusName(PairingResultStatus status) {
  // Every enumerator has its case (the compiler checks that none is missing); any other value a
  // system reported falls through.
  switch (status) {
    case PairingResultStatus::paired:
      return "Paired";
    case PairingResultStatus::notReadyToPair:
      return "NotReadyToPair";
    case PairingResultStatus::notPaired:
      return "NotPaired";
    case PairingResultStatus::alreadyPaired:
      return "AlreadyPaired";
    case PairingResultStatus::connectionRejected:
      return "ConnectionRejected";
    case PairingResultStatus::tooManyConnections:
      return "TooManyConnections";
    case PairingResultStatus::hardwareFailure:
      return "HardwareFailure";
    case PairingResultStatus::authenticationTimeout:
      return "AuthenticationTimeout";
    case PairingResultStatus::authenticationNotAllowed:
      return "AuthenticationNotAllowed";
    case PairingResultStatus::authenticationFailure:
      return "AuthenticationFailure";
    case PairingResultStatus::noSupportedProfiles:
      return "NoSupportedProfiles";
    case PairingResultStatus::protectionLevelCouldNotBeMet:
      return "ProtectionLevelCouldNotBeMet";
    case PairingResultStatus::accessDenied:
      return "AccessDenied";
    case PairingResultStatus::invalidCeremonyData:
      return "InvalidCeremonyData";
    case PairingResultStatus::pairingCanceled:
      return "PairingCanceled";
    case PairingResultStatus::operationAlreadyInProgress:
      return "OperationAlreadyInProgress";
    case PairingResultStatus::requiredHandlerNotRegistered:
      return "RequiredHandlerNotRegistered";
    case PairingResultStatus::rejectedByHandler:
      return "RejectedByHandler";
    case PairingResultStatus::remoteDeviceHasAssociation:
      return "RemoteDeviceHasAssociation";
    case PairingResultStatus::failed:
      return "Failed";
  }
  // The enumeration's underlying type is fixed as int, so it can hold an unlisted value such as
  // 20, which ends here.
  return "UnknownStatus";
}

std::string AddressText(BluetoothAddress address) {
  // Six digit pairs, five colons and the terminating null make 18.
  char text[18];
  // For 0xAABBCCDDEEFF the shift by 40 leaves 0xAA, the first field. The masks keep each field to
  // two digits and drop bits above the 48th, so the text fits the buffer.
  std::snprintf(
      text, sizeof text, "%02X:%02X:%02X:%02X:%02X:%02X",
      static_cast<unsigned>((address >> 40) & 0xFF), static_cast<unsigned>((address >> 32) & 0xFF),
      static_cast<unsigned>((address >> 24) & 0xFF), static_cast<unsigned>((address >> 16) & 0xFF),
      static_cast<unsigned>((address >> 8) & 0xFF), static_cast<unsigned>(address & 0xFF));
  return text;
}

std::string AssociationEndpointId(BluetoothAddress local, BluetoothAddress device,
                                  bool low_energy) {
  // The protocol name appears twice, before the hash and again directly before the local address.
  // Address texts contain colons but no dashes, so the one dash in the id separates the two
  // addresses.
  const std::string protocol = low_energy ? "BluetoothLE" : "Bluetooth";
  return protocol + "#" + protocol + AddressText(local) + "-" + AddressText(device);
}

}  // namespace kelvaro::os
