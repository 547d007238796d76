#pragma once

#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "app/core/printer_device.h"

namespace pellora {

// The printer chosen for each model, keyed by profile id. Entries keep the order in which their
// keys were first added (replacing a device keeps its place), which is the order the settings
// file lists them in.
class DeviceMap {
 public:
  using Entry = std::pair<std::string, PrinterDevice>;

  void set(std::string_view key, PrinterDevice device) {
    for (auto& entry : entries_) {
      if (entry.first == key) {
        entry.second = std::move(device);
        return;
      }
    }
    entries_.emplace_back(std::string(key), std::move(device));
  }

  const PrinterDevice* find(std::string_view key) const {
    for (const auto& entry : entries_) {
      if (entry.first == key) return &entry.second;
    }
    return nullptr;
  }

  std::size_t size() const { return entries_.size(); }
  bool empty() const { return entries_.empty(); }
  auto begin() const { return entries_.begin(); }
  auto end() const { return entries_.end(); }

  bool operator==(const DeviceMap&) const = default;

 private:
  std::vector<Entry> entries_;
};

}  // namespace pellora
