#pragma once

#include <string>

#include "plugin/channels/serial_messages.h"
#include "plugin/os/bluetooth.h"

namespace kelvaro {

// The service identifier written in `service_uuid`: its hexadecimal digits in order, anything
// else (dashes, braces, spaces) ignored; there must be exactly 32. Fails with "InvalidUUID",
// "Invalid UUID: {service_uuid}".
kelvaro_serial::ErrorOr<os::Guid> ParseServiceUuid(const std::string& service_uuid);

// The device address written in `device_id` as six colon-separated hexadecimal fields of up to
// two digits, the first the most significant. Fails with "InvalidAddress",
// "Invalid device address: {device_id}".
kelvaro_serial::ErrorOr<os::BluetoothAddress> ParseDeviceAddress(const std::string& device_id);

}  // namespace kelvaro
