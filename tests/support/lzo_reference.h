#pragma once

// liblzo2, the independent reference for our LZO1X-1 compressor. It is GPL, so only tests,
// benchmarks and fuzzers include this header; no library of ours links it.

#include <lzo/lzo1x.h>

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <stdexcept>
#include <vector>

namespace pellora::test_support {

inline void initLzo() {
  static const bool ready = lzo_init() == LZO_E_OK;
  if (!ready) throw std::runtime_error("lzo_init failed");
}

// Decompresses one LZO1X block with liblzo2's checking decompressor. Room is left for more than
// `expectedSize` bytes so that a stream producing too much shows as a wrong size, not as an
// error. Empty when liblzo2 reports an error or the stream does not end exactly at its end.
inline std::optional<std::vector<std::uint8_t>> lzoDecompress(std::span<const std::uint8_t> block,
                                                              std::size_t expectedSize) {
  initLzo();
  std::vector<std::uint8_t> out(expectedSize + 64);
  lzo_uint outSize = out.size();
  const int result =
      lzo1x_decompress_safe(block.data(), block.size(), out.data(), &outSize, nullptr);
  if (result != LZO_E_OK) return std::nullopt;
  out.resize(outSize);
  return out;
}

// Restores a segment stream: every segment must be a block that liblzo2 restores to 4096 bytes
// (the last one to 1..4096), and the stream must end with the zero length and nothing after it.
inline std::optional<std::vector<std::uint8_t>> lzoDecompressSegments(
    std::span<const std::uint8_t> stream) {
  std::vector<std::uint8_t> out;
  std::size_t pos = 0;
  bool shortSegmentSeen = false;
  for (;;) {
    if (stream.size() - pos < 4) return std::nullopt;
    const std::size_t length = std::size_t{stream[pos]} | std::size_t{stream[pos + 1]} << 8 |
                               std::size_t{stream[pos + 2]} << 16 |
                               std::size_t{stream[pos + 3]} << 24;
    pos += 4;
    if (length == 0) break;
    if (shortSegmentSeen || stream.size() - pos < length) return std::nullopt;
    const auto segment = lzoDecompress(stream.subspan(pos, length), 4096);
    if (!segment || segment->empty() || segment->size() > 4096) return std::nullopt;
    shortSegmentSeen = segment->size() < 4096;
    out.insert(out.end(), segment->begin(), segment->end());
    pos += length;
  }
  if (pos != stream.size()) return std::nullopt;
  return out;
}

// liblzo2's own LZO1X-1 compressor, to compare sizes and speed with.
inline std::vector<std::uint8_t> lzoReferenceCompress(std::span<const std::uint8_t> input) {
  initLzo();
  std::vector<std::uint8_t> out(input.size() + input.size() / 16 + 64 + 3);
  // liblzo2's scratch memory, kept between calls: allocating it afresh every time slows the
  // fuzzer down.
  thread_local std::vector<unsigned char> work(LZO1X_1_MEM_COMPRESS);
  lzo_uint outSize = out.size();
  if (lzo1x_1_compress(input.data(), input.size(), out.data(), &outSize, work.data()) != LZO_E_OK) {
    throw std::runtime_error("lzo1x_1_compress failed");
  }
  out.resize(outSize);
  return out;
}

}  // namespace pellora::test_support
