#include "app/services/rendering/preview_png.h"

#include <zlib.h>

#include <algorithm>
#include <array>
#include <bit>
#include <cstring>
#include <string_view>

// A PNG writer for the one kind of picture the previews are: 8-bit greyscale holding only 0 and
// 255, in long runs and with many rows equal to the row above. Its compressor knows that: every
// run becomes one literal and a copy of the byte before it, and a row equal to the one above
// becomes a copy of that row, all with deflate's fixed codes. That is about as small as zlib's
// best effort on such pictures at a small fraction of the time (zlib, even at its fastest, takes
// longer than the whole conversion of a page; QImageWriter longer still).
//
// Rows are unfiltered (filter type 0). The zlib checksum is kept per row from its runs.

namespace pellora {

namespace {

constexpr std::uint32_t kAdlerModulus = 65521;
constexpr int kShortestMatch = 3;
constexpr int kLongestMatch = 258;

// Writes bits least significant first, as deflate packs them.
class BitWriter {
 public:
  explicit BitWriter(std::vector<std::uint8_t>& out) : out_(out) {}

  void put(std::uint32_t bits, int count) {
    buffer_ |= std::uint64_t{bits} << filled_;
    filled_ += count;
    while (filled_ >= 8) {
      out_.push_back(static_cast<std::uint8_t>(buffer_));
      buffer_ >>= 8;
      filled_ -= 8;
    }
  }

  void flush() {
    if (filled_ > 0) out_.push_back(static_cast<std::uint8_t>(buffer_));
    buffer_ = 0;
    filled_ = 0;
  }

 private:
  std::vector<std::uint8_t>& out_;
  std::uint64_t buffer_ = 0;
  int filled_ = 0;
};

// A code ready to write: Huffman bits already reversed, followed by any extra bits.
struct Code {
  std::uint32_t bits = 0;
  int count = 0;
};

constexpr std::uint32_t reversed(std::uint32_t code, int length) {
  std::uint32_t out = 0;
  for (int i = 0; i < length; ++i) out |= ((code >> i) & 1u) << (length - 1 - i);
  return out;
}

// Deflate's fixed literal/length code for symbol 0..287.
constexpr Code fixedSymbol(int symbol) {
  if (symbol < 144) return {reversed(static_cast<std::uint32_t>(0x30 + symbol), 8), 8};
  if (symbol < 256) return {reversed(static_cast<std::uint32_t>(0x190 + symbol - 144), 9), 9};
  if (symbol < 280) return {reversed(static_cast<std::uint32_t>(symbol - 256), 7), 7};
  return {reversed(static_cast<std::uint32_t>(0xC0 + symbol - 280), 8), 8};
}

// Deflate's length codes 257..285: the shortest length of each and its number of extra bits.
constexpr std::array<int, 29> kLengthBase{3,  4,  5,  6,   7,   8,   9,   10,  11, 13,
                                          15, 17, 19, 23,  27,  31,  35,  43,  51, 59,
                                          67, 83, 99, 115, 131, 163, 195, 227, 258};
constexpr std::array<int, 29> kLengthExtra{0, 0, 0, 0, 0, 0, 0, 0, 1, 1, 1, 1, 2, 2, 2,
                                           2, 3, 3, 3, 3, 4, 4, 4, 4, 5, 5, 5, 5, 0};

// Code and extra bits of every match length 3..258.
struct LengthCodes {
  std::array<Code, kLongestMatch + 1> of{};

  constexpr LengthCodes() {
    for (int length = kShortestMatch; length <= kLongestMatch; ++length) {
      int i = 28;
      while (kLengthBase[static_cast<std::size_t>(i)] > length) --i;
      const Code symbol = fixedSymbol(257 + i);
      const auto offset =
          static_cast<std::uint32_t>(length - kLengthBase[static_cast<std::size_t>(i)]);
      of[static_cast<std::size_t>(length)] = {
          symbol.bits | (offset << symbol.count),
          symbol.count + kLengthExtra[static_cast<std::size_t>(i)]};
    }
  }
};

// Fixed distance code (5 bits) with its extra bits, for a distance of 1..32768.
constexpr Code distanceCode(std::uint32_t distance) {
  std::uint32_t code = 0;
  std::uint32_t base = 1;
  int extra = 0;
  // Codes come in pairs per number of extra bits: 0,1,2,3 have none; then 4,5 one; 6,7 two...
  while (true) {
    const std::uint32_t span = 1u << extra;
    if (distance < base + span) break;
    base += span;
    ++code;
    if (code >= 4 && code % 2 == 0) ++extra;
  }
  return {reversed(code, 5) | ((distance - base) << 5), 5 + extra};
}

constexpr LengthCodes kLengths{};
constexpr Code kDistanceOne = distanceCode(1);

class PreviewCompressor {
 public:
  PreviewCompressor(std::vector<std::uint8_t>& out, std::size_t width)
      : bits_(out),
        width_(width),
        rowDistance_(distanceCode(static_cast<std::uint32_t>(width + 1))),
        literal0_(fixedSymbol(0)),
        literal255_(fixedSymbol(255)) {
    bits_.put(1, 1);  // the final block
    bits_.put(1, 2);  // compressed with the fixed codes
  }

  // One row, preceded by its filter byte (0).
  void row(const std::uint8_t* dots, const std::uint8_t* above) {
    const std::size_t n = width_ + 1;
    if (above != nullptr && std::memcmp(dots, above, width_) == 0) {
      // The row and its filter byte, copied from one row back; the checksum terms repeat too.
      std::size_t left = n;
      while (left >= kShortestMatch) {
        const std::size_t length = matchLength(left);
        copy(length, rowDistance_);
        left -= length;
      }
      for (std::size_t i = n - left; i < n; ++i) literal(i == 0 ? 0 : dots[i - 1]);
    } else {
      rowSum_ = 0;
      rowWeighted_ = 0;
      literal(0);
      addRun(0, 0, 1, n);
      std::size_t x = 0;
      while (x < width_) {
        const std::uint8_t value = dots[x];
        const std::size_t end = runEnd(dots, x, value);
        addRun(value, x + 1, end - x, n);
        literal(value);
        std::size_t left = end - x - 1;
        while (left >= kShortestMatch) {
          const std::size_t length = matchLength(left);
          copy(length, kDistanceOne);
          left -= length;
        }
        for (; left > 0; --left) literal(value);
        x = end;
      }
    }
    // Adler-32 over the row: b grows by n·a plus each byte weighted by how many bytes of the
    // row follow it (itself included); a grows by the byte sum.
    adlerB_ = (adlerB_ + n * adlerA_ + rowWeighted_) % kAdlerModulus;
    adlerA_ = (adlerA_ + rowSum_) % kAdlerModulus;
  }

  // Ends the block; returns the Adler-32 of everything compressed.
  std::uint32_t finish() {
    bits_.put(0, 7);  // end of block, symbol 256
    bits_.flush();
    return static_cast<std::uint32_t>((adlerB_ << 16) | adlerA_);
  }

 private:
  // The longest copy that still leaves either nothing or at least a copy's worth.
  static std::size_t matchLength(std::size_t left) {
    if (left <= kLongestMatch) return left;
    if (left - kLongestMatch < kShortestMatch) return left - kShortestMatch;
    return kLongestMatch;
  }

  // Index one past the run of `value` starting at x, eight bytes at a time.
  std::size_t runEnd(const std::uint8_t* dots, std::size_t x, std::uint8_t value) const {
    const std::uint64_t pattern = value == 0 ? 0 : ~std::uint64_t{0};
    std::size_t i = x + 1;
    while (i + 8 <= width_) {
      std::uint64_t word;
      std::memcpy(&word, dots + i, 8);
      const std::uint64_t differ = word ^ pattern;
      if (differ != 0) {
        const int firstByte =
            (std::endian::native == std::endian::little ? std::countr_zero(differ)
                                                        : std::countl_zero(differ)) /
            8;
        return i + static_cast<std::size_t>(firstByte);
      }
      i += 8;
    }
    while (i < width_ && dots[i] == value) ++i;
    return i;
  }

  // Checksum terms of `length` bytes of `value` at index `at` of a row segment of n bytes.
  void addRun(std::uint8_t value, std::size_t at, std::size_t length, std::size_t n) {
    rowSum_ += value * length;
    // Σ (n − i) for i in [at, at + length).
    rowWeighted_ += value * (length * (2 * (n - at) - length + 1) / 2);
  }

  void literal(std::uint8_t value) {
    const Code& c = value == 0 ? literal0_ : literal255_;
    bits_.put(c.bits, c.count);
  }

  void copy(std::size_t length, const Code& distance) {
    const Code& c = kLengths.of[length];
    bits_.put(c.bits, c.count);
    bits_.put(distance.bits, distance.count);
  }

  BitWriter bits_;
  std::size_t width_;
  Code rowDistance_;
  Code literal0_;
  Code literal255_;
  std::uint64_t adlerA_ = 1;
  std::uint64_t adlerB_ = 0;
  std::uint64_t rowSum_ = 0;
  std::uint64_t rowWeighted_ = 0;
};

void putBigEndian32(std::vector<std::uint8_t>& out, std::uint32_t value) {
  out.push_back(static_cast<std::uint8_t>(value >> 24));
  out.push_back(static_cast<std::uint8_t>(value >> 16));
  out.push_back(static_cast<std::uint8_t>(value >> 8));
  out.push_back(static_cast<std::uint8_t>(value));
}

// Writes a chunk's length and type; its data follows, then endChunk.
std::size_t beginChunk(std::vector<std::uint8_t>& out, std::string_view type) {
  putBigEndian32(out, 0);  // the length, filled in by endChunk
  const std::size_t typeAt = out.size();
  out.insert(out.end(), type.begin(), type.end());
  return typeAt;
}

void endChunk(std::vector<std::uint8_t>& out, std::size_t typeAt) {
  const auto length = static_cast<std::uint32_t>(out.size() - typeAt - 4);
  for (int i = 0; i < 4; ++i) {
    out[typeAt - 4 + static_cast<std::size_t>(i)] =
        static_cast<std::uint8_t>(length >> (24 - 8 * i));
  }
  const uLong crc = crc32(0L, out.data() + typeAt, static_cast<uInt>(length + 4));
  putBigEndian32(out, static_cast<std::uint32_t>(crc));
}

}  // namespace

std::vector<std::uint8_t> encodePreviewPng(const MonoBitmap& bitmap) {
  const auto width = static_cast<std::size_t>(bitmap.width());
  const auto height = static_cast<std::size_t>(bitmap.height());
  std::vector<std::uint8_t> png;
  png.reserve(4096);
  static constexpr std::array<std::uint8_t, 8> kSignature{0x89, 'P',  'N',  'G',
                                                          0x0D, 0x0A, 0x1A, 0x0A};
  png.insert(png.end(), kSignature.begin(), kSignature.end());

  std::size_t chunk = beginChunk(png, "IHDR");
  putBigEndian32(png, static_cast<std::uint32_t>(width));
  putBigEndian32(png, static_cast<std::uint32_t>(height));
  // Bit depth 8, colour type 0 (greyscale), deflate, adaptive filtering, no interlacing.
  png.insert(png.end(), {8, 0, 0, 0, 0});
  endChunk(png, chunk);

  // The compressor takes the converter's two values; any other blank value becomes 255.
  const std::vector<std::uint8_t>& pixels = bitmap.pixels();
  std::vector<std::uint8_t> twoValued;
  const std::uint8_t* dots = pixels.data();
  if (!std::all_of(pixels.begin(), pixels.end(),
                   [](std::uint8_t d) { return d == 0 || d == 255; })) {
    twoValued.resize(pixels.size());
    std::transform(pixels.begin(), pixels.end(), twoValued.begin(),
                   [](std::uint8_t d) { return d == 0 ? std::uint8_t{0} : std::uint8_t{255}; });
    dots = twoValued.data();
  }

  chunk = beginChunk(png, "IDAT");
  png.insert(png.end(), {0x78, 0x01});  // zlib header: deflate, 32 KiB window, no dictionary
  PreviewCompressor compressor(png, width);
  for (std::size_t y = 0; y < height; ++y) {
    compressor.row(dots + y * width, y == 0 ? nullptr : dots + (y - 1) * width);
  }
  putBigEndian32(png, compressor.finish());
  endChunk(png, chunk);

  chunk = beginChunk(png, "IEND");
  endChunk(png, chunk);
  return png;
}

}  // namespace pellora
