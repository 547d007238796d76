#include "app/core/lzo1x1.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cstring>
#include <memory>
#include <stdexcept>

namespace pellora {
namespace {

// The compressor's dictionary: for each hash of four bytes, the offset from the chunk start of
// the last position that had it. Offsets stay below the chunk size, so 16 bits are enough.
constexpr int kDictBits = 14;
using Dictionary = std::array<std::uint16_t, std::size_t{1} << kDictBits>;

constexpr std::size_t kChunkSize = 49152;
constexpr std::size_t kSegmentSize = 4096;
// Searching stops this many bytes before a chunk's end, so the 4-byte probe and the 8-byte
// match comparisons never read past it; the bytes left over become literals.
constexpr std::size_t kChunkTail = 20;

// Match kinds, by the distance they can reach.
constexpr std::size_t kShortMaxLength = 8;
constexpr std::size_t kShortMaxOffset = 2048;
constexpr std::size_t kMiddleMaxOffset = 16384;

std::uint32_t loadLe32(const std::uint8_t* p) {
  if constexpr (std::endian::native == std::endian::little) {
    std::uint32_t v;
    std::memcpy(&v, p, sizeof v);
    return v;
  } else {
    return std::uint32_t{p[0]} | std::uint32_t{p[1]} << 8 | std::uint32_t{p[2]} << 16 |
           std::uint32_t{p[3]} << 24;
  }
}

std::uint64_t loadLe64(const std::uint8_t* p) {
  if constexpr (std::endian::native == std::endian::little) {
    std::uint64_t v;
    std::memcpy(&v, p, sizeof v);
    return v;
  } else {
    return std::uint64_t{loadLe32(p)} | std::uint64_t{loadLe32(p + 4)} << 32;
  }
}

// How many of the 8 bytes at a and b are equal before the first difference (0 to 8). In
// little-endian order the first differing byte holds the lowest set bit of the XOR.
std::size_t equalPrefix8(const std::uint8_t* a, const std::uint8_t* b) {
  const std::uint64_t diff = loadLe64(a) ^ loadLe64(b);
  return diff == 0 ? 8 : static_cast<std::size_t>(std::countr_zero(diff)) / 8;
}

std::uint8_t low8(std::size_t v) {
  return static_cast<std::uint8_t>(v & 0xFF);
}

// A length too large for its instruction byte follows it as a run: a zero for every whole 255,
// then the rest (1..255).
std::uint8_t* putLengthRun(std::uint8_t* op, std::size_t rest) {
  while (rest > 255) {
    *op++ = 0;
    rest -= 255;
  }
  *op++ = low8(rest);
  return op;
}

// Writes `count` literal bytes from `from`. One to three literals ride in the two low bits of the
// byte two back, which every match leaves free. Such short runs only ever follow a match: the
// first position a chunk tries lies at least five bytes past the first unwritten byte, and the
// output never ends with anything but a match.
// Inside a chunk the input goes on for at least kChunkTail bytes after the literals; when the
// output has room for 16 more bytes as well, a short run is copied as one 16-byte block (the
// bytes past it are overwritten later or lie past the end of the result), which saves a call.
std::uint8_t* putLiterals(std::uint8_t* op, const std::uint8_t* from, std::size_t count,
                          const std::uint8_t* outEnd = nullptr) {
  if (count <= 3) {
    op[-2] = static_cast<std::uint8_t>(op[-2] | count);
  } else if (count <= 18) {
    *op++ = low8(count - 3);
  } else {
    *op++ = 0;
    op = putLengthRun(op, count - 18);
  }
  if (count <= 16 && outEnd != nullptr && outEnd - op >= 16) {
    std::memcpy(op, from, 16);
  } else {
    std::memcpy(op, from, count);
  }
  return op + count;
}

std::uint8_t* putMatch(std::uint8_t* op, std::size_t length, std::size_t offset) {
  if (length <= kShortMaxLength && offset <= kShortMaxOffset) {
    const std::size_t o = offset - 1;
    *op++ = low8((length - 1) << 5 | (o & 7) << 2);
    *op++ = low8(o >> 3);
    return op;
  }
  std::size_t o;
  if (offset <= kMiddleMaxOffset) {
    o = offset - 1;
    if (length <= 33) {
      *op++ = low8(0x20 | (length - 2));
    } else {
      *op++ = 0x20;
      op = putLengthRun(op, length - 33);
    }
  } else {
    o = offset - kMiddleMaxOffset;
    const std::size_t high = (o >> 11) & 8;
    if (length <= 9) {
      *op++ = low8(0x10 | high | (length - 2));
    } else {
      *op++ = low8(0x10 | high);
      op = putLengthRun(op, length - 9);
    }
  }
  *op++ = low8(o << 2);
  *op++ = low8(o >> 6);
  return op;
}

// The length of the match at ip with the earlier bytes at match, whose first four bytes are
// equal: extended eight bytes at a time, and no further once it reaches the search end.
std::size_t matchLength(const std::uint8_t* ip, const std::uint8_t* match,
                        const std::uint8_t* searchEnd) {
  std::size_t length = 4;
  std::size_t equal = equalPrefix8(ip + length, match + length);
  while (equal == 8) {
    length += 8;
    if (ip + length >= searchEnd) return length;
    equal = equalPrefix8(ip + length, match + length);
  }
  return length + equal;
}

// Compresses the chunk [start, start + size), size > kChunkTail. `owed` literal bytes that
// directly precede the chunk have not been written yet; they go out before the chunk's first
// match. Returns the literal bytes still owed at the chunk's end.
std::size_t compressChunk(const std::uint8_t* start, std::size_t size, std::size_t owed,
                          std::uint8_t*& out, const std::uint8_t* outEnd, Dictionary& dict) {
  const std::uint8_t* const end = start + size;
  const std::uint8_t* const searchEnd = end - kChunkTail;
  const std::uint8_t* ii = start;  // first byte not yet written
  const std::uint8_t* ip = start + (owed < 4 ? 4 - owed : 0);
  // Positions without a match are skipped faster the longer the literal run grows, so
  // incompressible data costs little time.
  ip += 1 + (static_cast<std::size_t>(ip - ii) >> 5);
  std::uint8_t* op = out;

  for (;;) {
    const std::uint8_t* match;
    for (;;) {
      if (ip >= searchEnd) {
        out = op;
        return static_cast<std::size_t>(end - (ii - owed));
      }
      const std::uint32_t dv = loadLe32(ip);
      const std::uint32_t hash = (dv * 0x1824429DU) >> (32 - kDictBits);
      match = start + dict[hash];
      dict[hash] = static_cast<std::uint16_t>(ip - start);
      if (loadLe32(match) == dv) break;
      ip += 1 + (static_cast<std::size_t>(ip - ii) >> 5);
    }

    ii -= owed;
    owed = 0;
    if (ip != ii) op = putLiterals(op, ii, static_cast<std::size_t>(ip - ii), outEnd);

    const std::size_t length = matchLength(ip, match, searchEnd);

    op = putMatch(op, length, static_cast<std::size_t>(ip - match));
    ip += length;
    ii = ip;
  }
}

// Writes the LZO1X-1 block of input to out, which has room for lzo1x1MaxSize(input.size())
// bytes, and returns the bytes written.
std::size_t compress(std::span<const std::uint8_t> input, std::uint8_t* const out,
                     Dictionary& dict) {
  const std::uint8_t* const outEnd = out + lzo1x1MaxSize(input.size());
  const std::uint8_t* const in = input.data();
  const std::size_t n = input.size();
  std::uint8_t* op = out;
  std::size_t done = 0;
  std::size_t owed = 0;

  while (n - done > kChunkTail) {
    const std::size_t size = std::min(n - done, kChunkSize);
    // Too little for a match to pay off: everything becomes one literal run.
    if (owed + size < 32) break;
    std::memset(dict.data(), 0, sizeof dict);  // the same as fill(0), and fast in debug builds too
    owed = compressChunk(in + done, size, owed, op, outEnd, dict);
    done += size;
  }

  owed += n - done;
  if (owed > 0) {
    const std::uint8_t* const from = in + n - owed;
    if (op == out && owed <= 238) {
      // A stream may open with a literal run counted in its first byte.
      *op++ = low8(17 + owed);
      std::memcpy(op, from, owed);
      op += owed;
    } else {
      op = putLiterals(op, from, owed);
    }
  }

  // End of stream: a far match of distance zero.
  *op++ = 0x11;
  *op++ = 0x00;
  *op++ = 0x00;
  return static_cast<std::size_t>(op - out);
}

void putLe32(std::uint8_t* p, std::size_t v) {
  p[0] = low8(v);
  p[1] = low8(v >> 8);
  p[2] = low8(v >> 16);
  p[3] = low8(v >> 24);
}

std::size_t segmentsInto(std::span<const std::uint8_t> input, std::uint8_t* const out,
                         Dictionary& dict) {
  std::uint8_t* op = out;
  for (std::size_t offset = 0; offset < input.size(); offset += kSegmentSize) {
    const auto slice = input.subspan(offset, std::min(kSegmentSize, input.size() - offset));
    const std::size_t length = compress(slice, op + 4, dict);
    putLe32(op, length);
    op += 4 + length;
  }
  putLe32(op, 0);
  return static_cast<std::size_t>(op + 4 - out);
}

std::vector<std::uint8_t> copyOut(const std::uint8_t* data, std::size_t size) {
  return std::vector<std::uint8_t>(data, data + size);
}

// Scratch room of at least `size` bytes for the worst-case output, reused by the calls on one
// thread: a fresh buffer per call would cost a page fault per 4 KiB touched, several times the
// compression itself. The room kept is that of the largest block up to kKeptScratch (a label of
// the largest size needs under 1 MB); larger outputs get a buffer of their own.
constexpr std::size_t kKeptScratch = std::size_t{2} << 20;

class Scratch {
 public:
  explicit Scratch(std::size_t size) {
    thread_local std::unique_ptr<std::uint8_t[]> kept;
    thread_local std::size_t keptSize = 0;
    if (size > kKeptScratch) {
      own_ = std::make_unique_for_overwrite<std::uint8_t[]>(size);
      data_ = own_.get();
      return;
    }
    if (keptSize < size) {
      kept = std::make_unique_for_overwrite<std::uint8_t[]>(size);
      keptSize = size;
    }
    data_ = kept.get();
  }
  std::uint8_t* data() const { return data_; }

 private:
  std::unique_ptr<std::uint8_t[]> own_;
  std::uint8_t* data_ = nullptr;
};

}  // namespace

std::size_t lzo1x1MaxSize(std::size_t size) {
  return size + size / 16 + 67;
}

std::size_t lzoSegmentsMaxSize(std::size_t size) {
  const std::size_t whole = size / kSegmentSize;
  const std::size_t rest = size % kSegmentSize;
  std::size_t total = 4 + whole * (4 + lzo1x1MaxSize(kSegmentSize));
  if (rest > 0) total += 4 + lzo1x1MaxSize(rest);
  return total;
}

std::size_t lzo1x1Into(std::span<const std::uint8_t> input, std::span<std::uint8_t> output) {
  if (output.size() < lzo1x1MaxSize(input.size())) {
    throw std::length_error("lzo1x1Into: output buffer too small");
  }
  Dictionary dict;
  return compress(input, output.data(), dict);
}

std::size_t lzoSegmentsInto(std::span<const std::uint8_t> input, std::span<std::uint8_t> output) {
  if (output.size() < lzoSegmentsMaxSize(input.size())) {
    throw std::length_error("lzoSegmentsInto: output buffer too small");
  }
  Dictionary dict;
  return segmentsInto(input, output.data(), dict);
}

std::vector<std::uint8_t> lzo1x1(std::span<const std::uint8_t> input) {
  // Compressed into the thread's scratch at the worst-case size, then copied out at its final
  // length.
  const Scratch buffer(lzo1x1MaxSize(input.size()));
  Dictionary dict;
  return copyOut(buffer.data(), compress(input, buffer.data(), dict));
}

std::vector<std::uint8_t> lzoSegments(std::span<const std::uint8_t> input) {
  const Scratch buffer(lzoSegmentsMaxSize(input.size()));
  Dictionary dict;
  return copyOut(buffer.data(), segmentsInto(input, buffer.data(), dict));
}

}  // namespace pellora
