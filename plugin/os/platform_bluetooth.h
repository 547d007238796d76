#pragma once

#include <memory>

#include "plugin/os/bluetooth.h"

namespace kelvaro::os {

// The classic-Bluetooth services of the system the plug-in runs on: what the plug-in's standard
// registration uses. This build has no back-end for its system yet (the BlueZ one comes), so it
// answers a back-end whose every lookup fails with kNotImplemented and kNoBackendText: the
// plug-in loads and answers its channels, and a connect fails with that message.
std::shared_ptr<Bluetooth> platformBluetooth();

inline constexpr const char* kNoBackendText =
    "Classic Bluetooth is not supported on this system yet.";

}  // namespace kelvaro::os
