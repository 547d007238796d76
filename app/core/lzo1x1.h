#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

namespace pellora {

// LZO1X-1 compression as the classic printers decode it: a standard LZO1X stream that any LZO1X
// decompressor restores, ending with the three bytes 0x11 0x00 0x00. The compressor uses a
// 14-bit dictionary and works through its input in chunks of at most 49152 bytes, so the bytes
// it produces are fixed by the input alone: no result depends on an earlier call. (lzo1x1 and
// lzoSegments keep their scratch output buffer between the calls of a thread, up to 2 MB.)

// The LZO1X-1 block of `input`.
std::vector<std::uint8_t> lzo1x1(std::span<const std::uint8_t> input);

// The segment stream of `input`: every consecutive 4096-byte slice (the last may be shorter)
// compressed on its own, each as a 4-byte little-endian length and the block; then four zero
// bytes. An empty input gives the four zero bytes alone.
std::vector<std::uint8_t> lzoSegments(std::span<const std::uint8_t> input);

// The most bytes lzo1x1 and lzoSegments can produce for an input of `size` bytes.
std::size_t lzo1x1MaxSize(std::size_t size);
std::size_t lzoSegmentsMaxSize(std::size_t size);

// The same compressions written into a caller's buffer, for callers that place the result
// inside a larger message. `output` must hold at least the matching MaxSize bytes (otherwise
// std::length_error); returns the number of bytes written.
std::size_t lzo1x1Into(std::span<const std::uint8_t> input, std::span<std::uint8_t> output);
std::size_t lzoSegmentsInto(std::span<const std::uint8_t> input, std::span<std::uint8_t> output);

}  // namespace pellora
