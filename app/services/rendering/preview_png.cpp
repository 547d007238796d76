#include "app/services/rendering/preview_png.h"

#include <zlib.h>

#include <algorithm>
#include <array>
#include <bit>
#include <cstring>
#include <functional>
#include <memory>
#include <queue>
#include <string_view>
#include <utility>

// A PNG writer for the one kind of picture the previews are: 8-bit greyscale holding only 0 and
// 255, mostly in long runs, with many rows equal to the row above. Its compressor knows that, and
// makes one deflate block with its own Huffman codes from three kinds of tokens:
//
//  - a row equal to the row above is a copy of that row;
//  - a row of long runs is, per run, one literal and a copy of the byte before it;
//  - a row of short runs (a dot pattern) is all literals, written eight at a time from a table.
//
// It is about as small as zlib's run-length strategy on such pictures and several times faster
// (zlib, even at its fastest, takes about as long as the whole conversion of a page; QImageWriter
// much longer). The Adler-32 is kept from the runs; zlib's CRC-32 serves the chunks.

namespace pellora {

namespace {

constexpr std::uint64_t kAdlerModulus = 65521;
constexpr int kShortestCopy = 3;
constexpr int kLongestCopy = 258;
constexpr int kEndOfBlock = 256;
constexpr int kLiteralLengthSymbols = 286;
constexpr int kDistanceSymbols = 30;
constexpr int kLongestCode = 15;
constexpr int kLongestCodeLengthCode = 7;
// The order in which the code lengths of the code-length alphabet are sent.
constexpr std::array<int, 19> kCodeLengthOrder{16, 17, 18, 0, 8,  7, 9,  6, 10, 5,
                                               11, 4,  12, 3, 13, 2, 14, 1, 15};

// Deflate's length codes 257..285: the shortest length of each and its number of extra bits.
constexpr std::array<int, 29> kLengthBase{3,  4,  5,  6,   7,   8,   9,   10,  11, 13,
                                          15, 17, 19, 23,  27,  31,  35,  43,  51, 59,
                                          67, 83, 99, 115, 131, 163, 195, 227, 258};
constexpr std::array<int, 29> kLengthExtra{0, 0, 0, 0, 0, 0, 0, 0, 1, 1, 1, 1, 2, 2, 2,
                                           2, 3, 3, 3, 3, 4, 4, 4, 4, 5, 5, 5, 5, 0};

// A code ready to write: bits in the order they are sent, and how many.
struct Code {
  std::uint32_t bits = 0;
  int count = 0;
};

constexpr std::uint32_t reversed(std::uint32_t code, int length) {
  std::uint32_t out = 0;
  for (int i = 0; i < length; ++i) out |= ((code >> i) & 1u) << (length - 1 - i);
  return out;
}

// Deflate's distance code for 1..32768: the symbol, its extra bits and their value.
struct Distance {
  int symbol = 0;
  int extraBits = 0;
  std::uint32_t extra = 0;
};

constexpr Distance distanceOf(std::uint32_t distance) {
  // Symbols 0..3 have no extra bits; after that each pair of symbols has one more.
  int symbol = 0;
  std::uint32_t base = 1;
  int extraBits = 0;
  while (distance >= base + (1u << extraBits)) {
    base += 1u << extraBits;
    ++symbol;
    if (symbol >= 4 && symbol % 2 == 0) ++extraBits;
  }
  return {symbol, extraBits, distance - base};
}

// Writes bits least significant first, as deflate packs them, into a buffer sized beforehand.
class BitWriter {
 public:
  explicit BitWriter(std::uint8_t* out) : out_(out) {}

  // Up to 32 bits at a time.
  void put(std::uint32_t bits, int count) {
    buffer_ |= std::uint64_t{bits} << filled_;
    filled_ += count;
    if (filled_ >= 32) {
      const auto word = static_cast<std::uint32_t>(buffer_);
      for (int i = 0; i < 4; ++i) *out_++ = static_cast<std::uint8_t>(word >> (8 * i));
      buffer_ >>= 32;
      filled_ -= 32;
    }
  }

  // Up to 56 bits at a time.
  void putWide(std::uint64_t bits, int count) {
    if (count > 32) {
      put(static_cast<std::uint32_t>(bits), 32);
      put(static_cast<std::uint32_t>(bits >> 32), count - 32);
    } else {
      put(static_cast<std::uint32_t>(bits), count);
    }
  }

  void put(const Code& code) { put(code.bits, code.count); }

  // Writes out the last partial byte; returns the end of the data.
  std::uint8_t* finish() {
    while (filled_ > 0) {
      *out_++ = static_cast<std::uint8_t>(buffer_);
      buffer_ >>= 8;
      filled_ = std::max(0, filled_ - 8);
    }
    return out_;
  }

 private:
  std::uint8_t* out_;
  std::uint64_t buffer_ = 0;
  int filled_ = 0;
};

// Code lengths of a Huffman code for the frequencies, none longer than `longest`. A single used
// symbol gets a partner of the same length, so that every code is complete. When the tree comes
// out too deep the frequencies are flattened and the tree built again; with all frequencies 1 it
// is balanced, so this ends.
std::vector<int> huffmanLengths(std::vector<std::uint64_t> frequencies, int longest) {
  std::vector<int> lengths(frequencies.size(), 0);
  std::vector<std::size_t> used;
  for (std::size_t s = 0; s < frequencies.size(); ++s) {
    if (frequencies[s] > 0) used.push_back(s);
  }
  if (used.empty()) return lengths;
  if (used.size() == 1) {
    lengths[used[0]] = 1;
    lengths[used[0] == 0 ? 1 : 0] = 1;
    return lengths;
  }
  while (true) {
    // Leaves first, then each merged node; every node's parent comes after it.
    std::vector<std::size_t> parent(used.size());
    using Entry = std::pair<std::uint64_t, std::size_t>;
    std::priority_queue<Entry, std::vector<Entry>, std::greater<>> queue;
    for (std::size_t i = 0; i < used.size(); ++i) queue.push({frequencies[used[i]], i});
    while (queue.size() > 1) {
      const Entry a = queue.top();
      queue.pop();
      const Entry b = queue.top();
      queue.pop();
      const std::size_t merged = parent.size();
      parent.push_back(0);
      parent[a.second] = merged;
      parent[b.second] = merged;
      queue.push({a.first + b.first, merged});
    }
    std::vector<int> depth(parent.size(), 0);
    for (std::size_t i = parent.size() - 1; i-- > 0;) depth[i] = depth[parent[i]] + 1;
    int deepest = 0;
    for (std::size_t i = 0; i < used.size(); ++i) {
      lengths[used[i]] = depth[i];
      deepest = std::max(deepest, depth[i]);
    }
    if (deepest <= longest) return lengths;
    for (std::size_t s : used) frequencies[s] = (frequencies[s] + 1) / 2;
  }
}

// The canonical codes for the lengths, bits reversed for sending.
std::vector<Code> canonicalCodes(const std::vector<int>& lengths) {
  std::array<int, kLongestCode + 1> perLength{};
  for (int length : lengths) ++perLength[static_cast<std::size_t>(length)];
  perLength[0] = 0;
  std::array<std::uint32_t, kLongestCode + 2> next{};
  std::uint32_t code = 0;
  for (std::size_t bits = 1; bits <= kLongestCode; ++bits) {
    code = (code + static_cast<std::uint32_t>(perLength[bits - 1])) << 1;
    next[bits] = code;
  }
  std::vector<Code> codes(lengths.size());
  for (std::size_t s = 0; s < lengths.size(); ++s) {
    const int length = lengths[s];
    if (length > 0) codes[s] = {reversed(next[static_cast<std::size_t>(length)]++, length), length};
  }
  return codes;
}

// One token of the compressed stream, packed in 32 bits: a literal or length symbol (0..285) in
// bits 0..8 with the length's extra bits in 9..13 and in bit 14 whether the copy is from the row
// above (else from the byte before); or kLiteralRow in bits 0..8 and a row number above.
constexpr std::uint32_t kLiteralRow = 511;
constexpr std::uint32_t kFromRowAbove = 1u << 14;

class PreviewCompressor {
 public:
  PreviewCompressor(const std::uint8_t* dots, std::size_t width, std::size_t height)
      : dots_(dots), width_(width), height_(height) {
    for (int length = kShortestCopy; length <= kLongestCopy; ++length) {
      int i = 28;
      while (kLengthBase[static_cast<std::size_t>(i)] > length) --i;
      lengthToken_[static_cast<std::size_t>(length)] =
          static_cast<std::uint32_t>(257 + i) |
          (static_cast<std::uint32_t>(length - kLengthBase[static_cast<std::size_t>(i)]) << 9);
    }
  }

  // Appends the zlib stream of the picture's rows (each preceded by filter type 0) to `out`.
  void compress(std::vector<std::uint8_t>& out) {
    tokenize();
    ++literalLengthCount_[kEndOfBlock];
    const Distance above = distanceOf(static_cast<std::uint32_t>(width_ + 1));
    const Distance previous = distanceOf(1);

    const std::vector<int> literalLengths = huffmanLengths(literalLengthCount_, kLongestCode);
    std::vector<std::uint64_t> distanceCount(kDistanceSymbols, 0);
    distanceCount[static_cast<std::size_t>(previous.symbol)] += copiesFromPrevious_;
    distanceCount[static_cast<std::size_t>(above.symbol)] += copiesFromAbove_;
    const std::vector<int> distanceLengths = huffmanLengths(distanceCount, kLongestCode);
    const std::vector<Code> literalCodes = canonicalCodes(literalLengths);
    const std::vector<Code> distanceCodes = canonicalCodes(distanceLengths);
    const auto withExtra = [&](const Distance& d) {
      const Code& c = distanceCodes[static_cast<std::size_t>(d.symbol)];
      return Code{c.bits | (d.extra << c.count), c.count + d.extraBits};
    };
    const Code fromPrevious = withExtra(previous);
    const Code fromAbove = withExtra(above);

    // At most 15 + 5 bits of length and 15 + 13 of distance per token, 8 × 15 per eight
    // literals, plus the header. The stream is written into a scratch buffer of that worst case,
    // left uninitialised so that only the pages actually written are ever touched, and then
    // appended at its real size: `out` is kept for as long as the preview is shown.
    const std::size_t bound = 2 + tokens_.size() * 6 + height_ * (width_ * 2 + 8) + 1024;
    const auto scratch = std::make_unique_for_overwrite<std::uint8_t[]>(bound);
    scratch[0] = 0x78;  // zlib header: deflate, 32 KiB window, no dictionary
    scratch[1] = 0x01;
    BitWriter bits(scratch.get() + 2);
    bits.put(1, 1);  // the final block
    bits.put(2, 2);  // compressed with its own codes
    writeCodeLengths(bits, literalLengths, distanceLengths);

    const LiteralTable table(literalCodes[0], literalCodes[255]);
    for (const std::uint32_t token : tokens_) {
      const std::uint32_t symbol = token & 0x1FF;
      if (symbol == kLiteralRow) {
        literals(bits, table, literalCodes, dots_ + (token >> 9) * width_);
        continue;
      }
      bits.put(literalCodes[symbol]);
      if (symbol > kEndOfBlock) {
        bits.put((token >> 9) & 0x1F, kLengthExtra[symbol - 257]);
        bits.put((token & kFromRowAbove) != 0 ? fromAbove : fromPrevious);
      }
    }
    bits.put(literalCodes[kEndOfBlock]);
    out.insert(out.end(), scratch.get(), bits.finish());

    const auto adler = static_cast<std::uint32_t>((adlerB_ << 16) | adlerA_);
    for (int shift = 24; shift >= 0; shift -= 8) {
      out.push_back(static_cast<std::uint8_t>(adler >> shift));
    }
  }

 private:
  // Eight literals at once: the codes of eight bytes of 0 and 255, by which of them are 255.
  class LiteralTable {
   public:
    LiteralTable(const Code& zero, const Code& blank)
        : usable_(zero.count <= 7 && blank.count <= 7) {
      if (!usable_) return;
      for (std::size_t mask = 0; mask < 256; ++mask) {
        std::uint64_t bits = 0;
        int count = 0;
        for (int k = 0; k < 8; ++k) {
          const Code& c = ((mask >> k) & 1u) != 0 ? blank : zero;
          bits |= std::uint64_t{c.bits} << count;
          count += c.count;
        }
        entries_[mask] = {bits, count};
      }
    }
    bool usable() const { return usable_; }
    std::pair<std::uint64_t, int> of(std::size_t mask) const { return entries_[mask]; }

   private:
    bool usable_;
    std::array<std::pair<std::uint64_t, int>, 256> entries_{};
  };

  void literals(BitWriter& bits, const LiteralTable& table, const std::vector<Code>& codes,
                const std::uint8_t* row) const {
    std::size_t x = 0;
    if (table.usable()) {
      for (; x + 8 <= width_; x += 8) {
        std::size_t mask = 0;
        for (std::size_t k = 0; k < 8; ++k) mask |= std::size_t{row[x + k] & 1u} << k;
        const auto [b, n] = table.of(mask);
        bits.putWide(b, n);
      }
    }
    for (; x < width_; ++x) bits.put(codes[row[x]]);
  }

  // Splits the rows into tokens, counting symbols, and keeps the Adler-32 of the uncompressed
  // rows as it goes.
  void tokenize() {
    tokens_.reserve(height_ * 8);
    for (std::size_t y = 0; y < height_; ++y) {
      tokenizeRow(y);
      // Adler-32 over the row and its filter byte: b grows by n·a plus each byte weighted by
      // how many bytes of the row follow it (itself included); a grows by the byte sum.
      adlerB_ = (adlerB_ + (width_ + 1) * adlerA_ + rowWeighted_) % kAdlerModulus;
      adlerA_ = (adlerA_ + rowSum_) % kAdlerModulus;
    }
  }

  // A row equal to the one above leaves the checksum terms of that row in place.
  void tokenizeRow(std::size_t y) {
    const std::uint8_t* row = dots_ + y * width_;
    if (y > 0 && std::memcmp(row, row - width_, width_) == 0) {
      // The row and its filter byte, copied from one row back.
      const std::size_t n = width_ + 1;
      std::size_t left = n;
      while (left >= kShortestCopy) {
        const std::size_t length = copyLength(left);
        copy(length, kFromRowAbove);
        left -= length;
      }
      for (std::size_t i = n - left; i < n; ++i) literal(i == 0 ? 0 : row[i - 1]);
      return;
    }
    rowSum_ = 0;
    rowWeighted_ = 0;
    literal(0);  // filter type
    std::size_t changes = 0;
    for (std::size_t x = 1; x < width_; ++x) changes += row[x] != row[x - 1] ? 1 : 0;
    if (changes * 4 > width_) {
      // A dot pattern: runs are too short for copies to pay.
      std::size_t blanks = 0;
      std::uint64_t following = 0;
      for (std::size_t x = 0; x < width_; ++x) {
        const std::size_t blank = row[x] & 1u;
        blanks += blank;
        following += blank * (width_ - x);
      }
      literalLengthCount_[0] += width_ - blanks;
      literalLengthCount_[255] += blanks;
      rowSum_ = 255 * blanks;
      rowWeighted_ = 255 * following;
      tokens_.push_back(kLiteralRow | static_cast<std::uint32_t>(y << 9));
      return;
    }
    std::size_t x = 0;
    while (x < width_) {
      const std::uint8_t value = row[x];
      const std::size_t end = runEnd(row, x);
      // The run's bytes sit at positions x + 1 .. end of the row with its filter byte, and
      // (width + 1 − position) bytes follow each.
      const std::size_t run = end - x;
      rowSum_ += std::uint64_t{value} * run;
      rowWeighted_ += std::uint64_t{value} * (run * (2 * (width_ - x) - run + 1) / 2);
      literal(value);
      std::size_t left = run - 1;
      while (left >= kShortestCopy) {
        const std::size_t length = copyLength(left);
        copy(length, 0);
        left -= length;
      }
      for (; left > 0; --left) literal(value);
      x = end;
    }
  }

  // One past the end of the run starting at x: byte by byte for the first few (most runs are
  // short), then eight bytes at a time.
  std::size_t runEnd(const std::uint8_t* row, std::size_t x) const {
    const std::uint8_t value = row[x];
    std::size_t end = x + 1;
    const std::size_t firstFew = std::min(width_, x + 8);
    while (end < firstFew && row[end] == value) ++end;
    if (end < firstFew) return end;
    const std::uint64_t pattern = value == 0 ? 0 : ~std::uint64_t{0};
    while (end + 8 <= width_) {
      std::uint64_t word;
      std::memcpy(&word, row + end, 8);
      const std::uint64_t differ = word ^ pattern;
      if (differ != 0) {
        const int bit = std::endian::native == std::endian::little ? std::countr_zero(differ)
                                                                   : std::countl_zero(differ);
        return end + static_cast<std::size_t>(bit / 8);
      }
      end += 8;
    }
    while (end < width_ && row[end] == value) ++end;
    return end;
  }

  // The longest copy that leaves either nothing or at least a copy's worth.
  static std::size_t copyLength(std::size_t left) {
    if (left <= kLongestCopy) return left;
    if (left - kLongestCopy < kShortestCopy) return left - kShortestCopy;
    return kLongestCopy;
  }

  void literal(std::uint8_t value) {
    tokens_.push_back(value);
    ++literalLengthCount_[value];
  }

  void copy(std::size_t length, std::uint32_t from) {
    const std::uint32_t token = lengthToken_[length] | from;
    tokens_.push_back(token);
    ++literalLengthCount_[token & 0x1FF];
    ++(from != 0 ? copiesFromAbove_ : copiesFromPrevious_);
  }

  // The code lengths of both alphabets, themselves compressed with the code-length alphabet.
  static void writeCodeLengths(BitWriter& bits, const std::vector<int>& literalLengths,
                               const std::vector<int>& distanceLengths) {
    std::size_t literalCount = kLiteralLengthSymbols;
    while (literalCount > 257 && literalLengths[literalCount - 1] == 0) --literalCount;
    std::size_t distanceCount = kDistanceSymbols;
    while (distanceCount > 1 && distanceLengths[distanceCount - 1] == 0) --distanceCount;
    std::vector<int> all(literalLengths.begin(),
                         literalLengths.begin() + static_cast<std::ptrdiff_t>(literalCount));
    all.insert(all.end(), distanceLengths.begin(),
               distanceLengths.begin() + static_cast<std::ptrdiff_t>(distanceCount));

    // Runs of equal lengths: 16 repeats the previous length 3..6 times, 17 and 18 give 3..10
    // and 11..138 zeros.
    struct Item {
      int symbol;
      std::uint32_t extra;
      int extraBits;
    };
    std::vector<Item> items;
    for (std::size_t i = 0; i < all.size();) {
      const int value = all[i];
      std::size_t run = 1;
      while (i + run < all.size() && all[i + run] == value) ++run;
      i += run;
      if (value == 0) {
        while (run >= 11) {
          const std::size_t r = std::min<std::size_t>(run, 138);
          items.push_back({18, static_cast<std::uint32_t>(r - 11), 7});
          run -= r;
        }
        if (run >= 3) {
          items.push_back({17, static_cast<std::uint32_t>(run - 3), 3});
          run = 0;
        }
      } else {
        items.push_back({value, 0, 0});
        --run;
        while (run >= 3) {
          const std::size_t r = std::min<std::size_t>(run, 6);
          items.push_back({16, static_cast<std::uint32_t>(r - 3), 2});
          run -= r;
        }
      }
      for (; run > 0; --run) items.push_back({value, 0, 0});
    }
    std::vector<std::uint64_t> counts(19, 0);
    for (const Item& item : items) ++counts[static_cast<std::size_t>(item.symbol)];
    const std::vector<int> lengths = huffmanLengths(counts, kLongestCodeLengthCode);
    const std::vector<Code> codes = canonicalCodes(lengths);
    std::size_t sent = kCodeLengthOrder.size();
    while (sent > 4 && lengths[static_cast<std::size_t>(kCodeLengthOrder[sent - 1])] == 0) --sent;

    bits.put(static_cast<std::uint32_t>(literalCount - 257), 5);
    bits.put(static_cast<std::uint32_t>(distanceCount - 1), 5);
    bits.put(static_cast<std::uint32_t>(sent - 4), 4);
    for (std::size_t i = 0; i < sent; ++i) {
      bits.put(static_cast<std::uint32_t>(lengths[static_cast<std::size_t>(kCodeLengthOrder[i])]),
               3);
    }
    for (const Item& item : items) {
      bits.put(codes[static_cast<std::size_t>(item.symbol)]);
      if (item.extraBits > 0) bits.put(item.extra, item.extraBits);
    }
  }

  const std::uint8_t* dots_;
  std::size_t width_;
  std::size_t height_;
  std::array<std::uint32_t, kLongestCopy + 1> lengthToken_{};
  std::vector<std::uint32_t> tokens_;
  std::vector<std::uint64_t> literalLengthCount_ =
      std::vector<std::uint64_t>(kLiteralLengthSymbols);
  std::uint64_t copiesFromPrevious_ = 0;
  std::uint64_t copiesFromAbove_ = 0;
  std::uint64_t adlerA_ = 1;
  std::uint64_t adlerB_ = 0;
  std::uint64_t rowSum_ = 0;
  std::uint64_t rowWeighted_ = 0;
};

void putBigEndian32(std::vector<std::uint8_t>& out, std::uint32_t value) {
  for (int shift = 24; shift >= 0; shift -= 8)
    out.push_back(static_cast<std::uint8_t>(value >> shift));
}

// Writes a chunk's length (filled in by endChunk) and type; its data follows, then endChunk.
std::size_t beginChunk(std::vector<std::uint8_t>& out, std::string_view type) {
  putBigEndian32(out, 0);
  const std::size_t typeAt = out.size();
  out.insert(out.end(), type.begin(), type.end());
  return typeAt;
}

void endChunk(std::vector<std::uint8_t>& out, std::size_t typeAt) {
  const auto length = static_cast<std::uint32_t>(out.size() - typeAt - 4);
  for (std::size_t i = 0; i < 4; ++i) {
    out[typeAt - 4 + i] = static_cast<std::uint8_t>(length >> (24 - 8 * i));
  }
  const uLong crc = crc32(0L, out.data() + typeAt, static_cast<uInt>(length + 4));
  putBigEndian32(out, static_cast<std::uint32_t>(crc));
}

}  // namespace

std::vector<std::uint8_t> encodePreviewPng(const MonoBitmap& bitmap) {
  const auto width = static_cast<std::size_t>(bitmap.width());
  const auto height = static_cast<std::size_t>(bitmap.height());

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

  static constexpr std::array<std::uint8_t, 8> kSignature{0x89, 'P',  'N',  'G',
                                                          0x0D, 0x0A, 0x1A, 0x0A};
  std::vector<std::uint8_t> png(kSignature.begin(), kSignature.end());

  std::size_t chunk = beginChunk(png, "IHDR");
  putBigEndian32(png, static_cast<std::uint32_t>(width));
  putBigEndian32(png, static_cast<std::uint32_t>(height));
  // Bit depth 8, colour type 0 (greyscale), deflate, adaptive filtering, no interlacing.
  png.insert(png.end(), {8, 0, 0, 0, 0});
  endChunk(png, chunk);

  chunk = beginChunk(png, "IDAT");
  PreviewCompressor(dots, width, height).compress(png);
  endChunk(png, chunk);

  chunk = beginChunk(png, "IEND");
  endChunk(png, chunk);
  return png;
}

}  // namespace pellora
