/*
 * Treats every write as the next piece of one plain job stream, logging it before the decoder sees
 * it and collecting labels and errors through the decoder's callbacks.
 */
#include "sim/virtual_low_energy_printer.h"

#include <utility>

namespace pellora::sim {

VirtualLowEnergyPrinter::VirtualLowEnergyPrinter(LowEnergyBehaviour behaviour)
    : behaviour_(std::move(behaviour)),
      stream_(CommandStream::Events{
          .query = nullptr,
          .printed = [this](PrintedLabel label) { labels_.push_back(std::move(label)); },
          .error = [this](const std::string& error) { errors_.push_back(error); },
      }) {}

bool VirtualLowEnergyPrinter::receive(std::span<const std::uint8_t> bytes, bool withoutResponse,
                                      TimePoint at) {
  writes_.push_back(LowEnergyWrite{at, bytes.size(), withoutResponse});
  written_.insert(written_.end(), bytes.begin(), bytes.end());
  stream_.feed(bytes);
  // The current write is already counted: with a limit of 3, the third write is still decoded but
  // returns false.
  return !behaviour_.dropAfterWrites ||
         static_cast<int>(writes_.size()) < *behaviour_.dropAfterWrites;
}

}  // namespace pellora::sim
