#pragma once

#include <string>

#include "plugin/channels/accessory_messages.h"
#include "plugin/os/bluetooth.h"

namespace kelvaro {

// Whether an id is a classic Bluetooth association-endpoint id:
// "{provider}#Bluetooth{local address}-{device address}", each address six two-character fields.
bool IsClassicEndpointId(const std::string& id);

// The text after the last "-" of `text`, or all of it when it has none: an endpoint id's device
// address.
std::string AddressAfterLastDash(const std::string& text);

// The device record the application receives for a device the system reported: the address
// property (else the id) cut after its last dash, paired as the IsPaired property says (else the
// pairing information), the signal strength (else 0), the name; no HID flag, class or type.
BluetoothDevice ToBluetoothDevice(const os::DeviceInformation& device);

}  // namespace kelvaro
