// Any bytes through our LZO1X-1 compressor, whole and in segments: liblzo2's checking
// decompressor must restore them exactly, and liblzo2's own compressor must produce the very
// same block.
//
// The first byte chooses how the rest becomes the input. Usually the rest as it is; when the
// first byte is 1 more than a multiple of 16, the rest three times, one byte changed in each
// copy, with 4 × (first byte / 16) KiB of noise between the copies, so that inputs span several
// 49152-byte chunks and the copies lie at every distance the format has. (Large inputs are slow
// to check, so only one run in sixteen makes them.)
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <span>
#include <vector>

#include "app/core/lzo1x1.h"
#include "tests/support/lzo_reference.h"

namespace {

std::vector<std::uint8_t> makeInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return {};
  const std::uint8_t mode = data[0];
  const std::span<const std::uint8_t> rest(data + 1, size - 1);
  if (mode % 16 != 1 || rest.empty()) return {rest.begin(), rest.end()};

  const std::size_t gap = std::size_t{mode / 16U} * 4096;
  std::uint32_t noise = 0x9E3779B9U ^ static_cast<std::uint32_t>(rest.size());
  std::vector<std::uint8_t> input(3 * rest.size() + 2 * gap);
  std::uint8_t* out = input.data();
  for (std::size_t copy = 0; copy < 3; ++copy) {
    if (copy > 0) {
      for (std::size_t i = 0; i < gap; ++i) {
        noise ^= noise << 13;
        noise ^= noise >> 17;
        noise ^= noise << 5;
        *out++ = static_cast<std::uint8_t>(noise);
      }
    }
    std::memcpy(out, rest.data(), rest.size());
    out[(copy * 7919) % rest.size()] ^= 0x55;
    out += rest.size();
  }
  return input;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace pellora;
  const std::vector<std::uint8_t> input = makeInput(data, size);

  const std::vector<std::uint8_t> block = lzo1x1(input);
  if (block.size() > lzo1x1MaxSize(input.size())) std::abort();
  const auto restored = test_support::lzoDecompress(block, input.size());
  if (!restored || *restored != input) std::abort();
  if (block != test_support::lzoReferenceCompress(input)) std::abort();

  const std::vector<std::uint8_t> segments = lzoSegments(input);
  if (segments.size() > lzoSegmentsMaxSize(input.size())) std::abort();
  const auto joined = test_support::lzoDecompressSegments(segments);
  if (!joined || *joined != input) std::abort();
  return 0;
}
