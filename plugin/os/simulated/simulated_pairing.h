#pragma once

#include <memory>

#include "async/task.h"
#include "plugin/os/bluetooth.h"
#include "plugin/os/simulated/simulated_world.h"

// Pairing and unpairing in the simulated world, as the system does them: each answers on a later
// turn of the loop, a device's pairing failure is thrown, and a device that ends up paired (or
// unpaired) is reported to the running watchers. Loop thread only.
namespace kelvaro::os {

// A pairing through the system's own interface: the device's scripted outcome.
pellora::Task<PairingResultStatus> PairThroughSystem(std::shared_ptr<SimulatedWorld> world,
                                                     BluetoothAddress address);

// A custom pairing: what the device asks for goes to `handler` on a worker thread, and the
// pairing waits for the answer. A ceremony the caller did not offer in `kinds` cannot be held.
pellora::Task<PairingResultStatus> PairCustomly(std::shared_ptr<SimulatedWorld> world,
                                                BluetoothAddress address, unsigned kinds,
                                                PairingRequestedHandler handler);

// Removes the device's pairing: the device's scripted outcome.
pellora::Task<UnpairingResultStatus> UnpairDevice(std::shared_ptr<SimulatedWorld> world,
                                                  BluetoothAddress address);

}  // namespace kelvaro::os
