#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <stdexcept>
#include <vector>

namespace pellora::sim {

// A malformed or oversized compressed block.
class LzoError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// Restores an LZO1X block, as a printer's firmware would. Every read and copy is checked
// against the input and against `maxOutput`; a block that would overrun either, refers before
// the start of the output, or does not end with the end marker throws LzoError.
std::vector<std::uint8_t> lzo1xDecompress(std::span<const std::uint8_t> block,
                                          std::size_t maxOutput);

}  // namespace pellora::sim
