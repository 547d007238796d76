#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "plugin/os/bluetooth.h"
#include "plugin/os/simulated/simulated_world.h"

namespace kelvaro::os {

// A stream socket of the simulated world: connecting to a device's serial port links the socket
// to that device's virtual printer, which from then on talks to this socket alone (a newer
// connection to the device takes the printer over). Connects and stores take the device's
// configured loop time; bytes the printer sends wait in the link until read. Loop thread only.
class SimulatedSocket final : public StreamSocket {
 public:
  explicit SimulatedSocket(std::shared_ptr<SimulatedWorld> world);
  ~SimulatedSocket() override;

  pellora::Task<void> Connect(const SerialService& service) override;
  pellora::Task<std::vector<std::uint8_t>> Read(std::size_t max_bytes) override;
  pellora::Task<void> Write(std::vector<std::uint8_t> bytes) override;
  void Close() override;

 private:
  // The printer talks to this socket from now on; an older link to it hears nothing more.
  void Attach(BluetoothAddress address, SimulatedWorld::Device& device);

  std::shared_ptr<SimulatedWorld> world_;
  std::shared_ptr<SimulatedLink> link_;
  bool connecting_ = false;
  bool reading_ = false;
  bool closed_ = false;
};

}  // namespace kelvaro::os
