#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "app/core/printer_profile.h"
#include "async/clock.h"
#include "sim/command_stream.h"

namespace pellora::sim {

// How a virtual Bluetooth Low Energy label printer looks and behaves. The defaults are a
// well-behaved ITPP130B.
struct LowEnergyBehaviour {
  // The advertised name; none advertises no name.
  std::optional<std::string> name = "ITPP130B";
  // The service and write characteristic it offers, and the characteristic's properties.
  std::string service{PrinterProfile::munbyn.lowEnergy()->service};
  std::string characteristic{PrinterProfile::munbyn.lowEnergy()->characteristic};
  bool write = true;
  bool writeWithoutResponse = true;
  // The largest MTU the printer negotiates (the least of this and the one asked for); none:
  // asking for an MTU fails. Larger than the MTU the application asks for, so a test sees
  // what was asked.
  std::optional<int> mtu = 247;
  // A printer that never answers a connect (switched off, out of range).
  bool silent = false;
  // How long a connect, a write with response and a write without response take.
  Duration connectTime{};
  Duration writeTime{};
  Duration writeWithoutResponseTime{};
  // The link drops once this many writes have arrived.
  std::optional<int> dropAfterWrites = std::nullopt;
};

// One write as the printer received it.
struct LowEnergyWrite {
  TimePoint at;
  std::size_t size = 0;
  bool withoutResponse = false;
};

// A virtual Low Energy label printer: the write characteristic of its service takes the plain
// job language, which it reads and prints, keeping every label as a bitmap. It reads nothing
// back. The Low Energy client that reaches it decides timing and connections; the printer only
// judges what arrives.
class VirtualLowEnergyPrinter {
 public:
  explicit VirtualLowEnergyPrinter(LowEnergyBehaviour behaviour = {});
  VirtualLowEnergyPrinter(const VirtualLowEnergyPrinter&) = delete;
  VirtualLowEnergyPrinter& operator=(const VirtualLowEnergyPrinter&) = delete;

  // Behaviour may be changed between steps.
  LowEnergyBehaviour& behaviour() { return behaviour_; }
  const LowEnergyBehaviour& behaviour() const { return behaviour_; }

  // Bytes written to the characteristic at loop time `at`. Returns false when this write makes
  // the printer drop the link (it was still taken).
  bool receive(std::span<const std::uint8_t> bytes, bool withoutResponse, TimePoint at);

  const std::vector<PrintedLabel>& labels() const { return labels_; }
  // Malformed jobs, in order.
  const std::vector<std::string>& errors() const { return errors_; }
  const std::vector<LowEnergyWrite>& writes() const { return writes_; }
  // Every byte written.
  const std::vector<std::uint8_t>& written() const { return written_; }

 private:
  LowEnergyBehaviour behaviour_;
  CommandStream stream_;
  std::vector<PrintedLabel> labels_;
  std::vector<std::string> errors_;
  std::vector<LowEnergyWrite> writes_;
  std::vector<std::uint8_t> written_;
};

}  // namespace pellora::sim
