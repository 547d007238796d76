#pragma once

#include "plugin/os/bluetooth.h"

namespace kelvaro {

// Whether the system is Windows 11 or later (major version 10, build 22000 or higher), which
// selects the pairing procedure: newer systems pair through their own interface. Other systems
// report no Windows version and answer false.
bool IsWindows11OrLater(const os::Bluetooth& bluetooth);

}  // namespace kelvaro
