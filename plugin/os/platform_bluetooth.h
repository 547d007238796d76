#pragma once

#include <memory>

#include "plugin/os/bluetooth.h"

namespace kelvaro::os {

// The classic-Bluetooth services of the system the plug-in runs on: what the plug-in's standard
// registration uses. On Linux that is BlueZ on the system bus (plugin/os/linux), made for the
// calling thread, which must run a Qt event loop; without a Qt application, and on systems this
// build has no back-end for, it is UnsupportedBluetooth().
std::shared_ptr<Bluetooth> PlatformBluetooth();

// A back-end whose every lookup fails with kNotImplemented and kNoBackendText: the plug-in loads
// and answers its channels, and a connect fails with that message.
std::shared_ptr<Bluetooth> UnsupportedBluetooth();

inline constexpr const char* kNoBackendText =
    "Classic Bluetooth is not supported on this system yet.";

}  // namespace kelvaro::os
