#pragma once

#include <optional>
#include <string>
#include <unordered_map>

namespace pellora::kelvaro {

enum class BluetoothTransport { spp, hid };

// Remembers, per device address, which transport the device was connected with, so that sends
// and disconnects take the same way. Addresses are compared as they are written.
class TransportRouter {
 public:
  void record(const std::string& address, BluetoothTransport transport) {
    routes_[address] = transport;
  }
  void forget(const std::string& address) { routes_.erase(address); }
  std::optional<BluetoothTransport> lookup(const std::string& address) const {
    const auto found = routes_.find(address);
    if (found == routes_.end()) return std::nullopt;
    return found->second;
  }

 private:
  std::unordered_map<std::string, BluetoothTransport> routes_;
};

}  // namespace pellora::kelvaro
