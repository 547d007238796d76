#include "app/services/rendering/mono_conversion.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cmath>
#include <cstring>
#include <stdexcept>
#include <utility>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "app/core/print_problem.h"
#include "app/services/rendering/preview_png.h"

// How the conversion reads the picture: once to find the content's bounds (only with trimming,
// skipping runs of white eight pixels at a time) and once to resize, summing each block of rows
// column by column into a small accumulator row and then each block of columns out of it. The
// turn is folded into the resize (a turned picture's columns are the original's rows read
// backwards), so neither the flattened, the cropped nor the turned picture is ever made. Without
// dithering the fitted pixels are thresholded straight into the label; with it, the fitted grey
// values are kept and the dot pattern walks a band of a few rows at a time.
//
// The results are bit-identical to doing every step on a whole picture: luminance always comes
// from the same double expression (the tables hold the very products it computes, and the
// target is built without floating-point contraction), averages are exact floors, and the error
// of the dot pattern is added to each cell in the same order as a raster walk over a full grey
// buffer adds it.

namespace pellora {

namespace {

constexpr double kRedWeight = 0.299;
constexpr double kGreenWeight = 0.587;
constexpr double kBlueWeight = 0.114;
// Luminance at or above this is background when trimming.
constexpr int kBackgroundLimit = 235;
// Pixels kept around the content when trimming.
constexpr int kTrimMargin = 2;
// How much wider than the print head a picture may be before it counts as a wide source (2 mm).
constexpr int kWideAllowance = 2 * kDotsPerMillimetre;
constexpr double kThresholdDither = 127.0;
constexpr double kThresholdPlain = 155.0;
// The accumulator of a block of rows can use 16-bit sums for blocks of up to 257 rows.
constexpr int kMaxRowsFor16Bits = 65535 / 255;

constexpr std::uint32_t kOpaqueWhite = 0xFFFFFFFFu;

// The products of the luminance expression for every 8-bit value.
struct LuminanceTables {
  std::array<double, 256> red{};
  std::array<double, 256> green{};
  std::array<double, 256> blue{};
};

constexpr LuminanceTables makeLuminanceTables() {
  LuminanceTables t;
  for (int i = 0; i < 256; ++i) {
    t.red[static_cast<std::size_t>(i)] = kRedWeight * i;
    t.green[static_cast<std::size_t>(i)] = kGreenWeight * i;
    t.blue[static_cast<std::size_t>(i)] = kBlueWeight * i;
  }
  return t;
}

constexpr LuminanceTables kLuminance = makeLuminanceTables();

inline double tableLuminance(unsigned red, unsigned green, unsigned blue) {
  return (kLuminance.red[red] + kLuminance.green[green]) + kLuminance.blue[blue];
}

// Byte positions of the channels inside a 32-bit 0xAARRGGBB pixel stored in native byte order.
constexpr bool kLittleEndian = std::endian::native == std::endian::little;
constexpr int kRedByte = kLittleEndian ? 2 : 1;
constexpr int kGreenByte = kLittleEndian ? 1 : 2;
constexpr int kBlueByte = kLittleEndian ? 0 : 3;
constexpr int kAlphaByte = kLittleEndian ? 3 : 0;

inline unsigned redOf(std::uint32_t p) {
  return (p >> 16) & 0xFFu;
}
inline unsigned greenOf(std::uint32_t p) {
  return (p >> 8) & 0xFFu;
}
inline unsigned blueOf(std::uint32_t p) {
  return p & 0xFFu;
}

// A 32-bit picture read in place.
struct PictureView {
  const uchar* bits = nullptr;
  qsizetype stride = 0;
  int width = 0;
  int height = 0;
  bool premultiplied = false;
  // Set for RGB32, whose top byte carries no alpha: OR-ed into every pixel read.
  std::uint32_t alphaMask = 0;

  const std::uint32_t* row(int y) const {
    return reinterpret_cast<const std::uint32_t*>(bits + stride * y);
  }
};

// The pixel drawn over opaque white with source-over blending. Straight alpha: each channel is
// c·a/255 + 255·(255 − a)/255, rounded to nearest (the denominator is odd, so there are no
// halves). Premultiplied alpha: c + 255 − a, which is the same value for a correctly
// premultiplied pixel; out-of-range input is clamped.
inline std::uint32_t onWhite(std::uint32_t p, bool premultiplied) {
  const unsigned a = p >> 24;
  if (a == 255) return p;
  unsigned c[3] = {redOf(p), greenOf(p), blueOf(p)};
  for (unsigned& v : c) {
    v = premultiplied ? std::min(255u, v + 255u - a) : (v * a + 255u * (255u - a) + 127u) / 255u;
  }
  return 0xFF000000u | (c[0] << 16) | (c[1] << 8) | c[2];
}

// Whether a pixel is content for trimming: luminance below 235 after flattening. Decided in
// integers, 299 R + 587 G + 114 B against 235000, which the double expression can only disagree
// with at exact equality; that case is computed as the expression says.
inline bool isContent(std::uint32_t p, const PictureView& picture) {
  p = onWhite(p | picture.alphaMask, picture.premultiplied);
  const unsigned r = redOf(p), g = greenOf(p), b = blueOf(p);
  const unsigned weighted = 299 * r + 587 * g + 114 * b;
  constexpr unsigned limit = kBackgroundLimit * 1000u;
  if (weighted != limit) return weighted < limit;
  return tableLuminance(r, g, b) < kBackgroundLimit;
}

// Whether eight pixels all flatten to white. A fully transparent pixel does, in either alpha
// convention (c·0 + 255 straight, min(255, c + 255) premultiplied), and rasterised PDF pages are
// mostly that; RGB32's top byte is no alpha, so there only opaque white counts.
inline bool eightWhite(const std::uint32_t* p, std::uint32_t alphaMask) {
  const std::uint32_t all = p[0] & p[1] & p[2] & p[3] & p[4] & p[5] & p[6] & p[7];
  if ((all | alphaMask) == kOpaqueWhite) return true;
  if (alphaMask != 0) return false;
  const std::uint32_t any = p[0] | p[1] | p[2] | p[3] | p[4] | p[5] | p[6] | p[7];
  if ((any >> 24) == 0) return true;  // all fully transparent
  bool white = true;
  for (int i = 0; i < 8; ++i) white &= p[i] == kOpaqueWhite || (p[i] >> 24) == 0;
  return white;
}

// First content pixel in [begin, end) of a row, or end.
int firstContent(const std::uint32_t* row, int begin, int end, const PictureView& picture) {
  int x = begin;
  while (x < end) {
    if (end - x >= 8 && eightWhite(row + x, picture.alphaMask)) {
      x += 8;
      continue;
    }
    if (isContent(row[x], picture)) return x;
    ++x;
  }
  return end;
}

// Last content pixel in [begin, end) of a row, or begin − 1.
int lastContent(const std::uint32_t* row, int begin, int end, const PictureView& picture) {
  int x = end;
  while (x > begin) {
    if (x - begin >= 8 && eightWhite(row + x - 8, picture.alphaMask)) {
      x -= 8;
      continue;
    }
    if (isContent(row[x - 1], picture)) return x - 1;
    --x;
  }
  return begin - 1;
}

struct Rect {
  int left = 0;
  int top = 0;
  int width = 0;
  int height = 0;
};

// The trimmed area: the content's bounding box widened by the margin, or the whole picture when
// it has no content at all. Each row is read from the left up to its first content pixel and
// from the right down to what the box already covers.
Rect trimmedArea(const PictureView& picture) {
  const int w = picture.width;
  const int h = picture.height;
  int minX = w, minY = h, maxX = -1, maxY = -1;
  for (int y = 0; y < h; ++y) {
    const std::uint32_t* row = picture.row(y);
    const int first = firstContent(row, 0, w, picture);
    if (first == w) continue;
    if (minY == h) minY = y;
    maxY = y;
    minX = std::min(minX, first);
    const int from = std::max(first, maxX) + 1;
    const int last = lastContent(row, from, w, picture);
    maxX = std::max({maxX, first, last});
  }
  if (maxX < 0) return {0, 0, w, h};
  const int left = std::max(0, minX - kTrimMargin);
  const int top = std::max(0, minY - kTrimMargin);
  const int right = std::min(w - 1, maxX + kTrimMargin);
  const int bottom = std::min(h - 1, maxY + kTrimMargin);
  return {left, top, right - left + 1, bottom - top + 1};
}

// The block of source positions [begin, end) one result position averages.
struct Span {
  int begin;
  int end;
};

// Blocks for resizing `source` positions to `target`: result k spans floor(k·source/target) up
// to floor((k + 1)·source/target); an empty span (enlarging) takes the one position at its
// start.
std::vector<Span> blockSpans(int source, int target) {
  std::vector<Span> spans(static_cast<std::size_t>(target));
  for (int k = 0; k < target; ++k) {
    const auto begin = static_cast<int>(std::int64_t{k} * source / target);
    auto end = static_cast<int>((std::int64_t{k} + 1) * source / target);
    if (end == begin) end = begin + 1;
    spans[static_cast<std::size_t>(k)] = {begin, end};
  }
  return spans;
}

// Floor of the average of `count` byte values, from their sum n, without dividing. Blocks of up
// to 4104 values (every block of a page or photo shrunk to a label) multiply by a 32-bit fixed
// point reciprocal M = floor(2^32 / count) + 1: the product overshoots n / count by less than
// n / 2^32 ≤ 255·count / 2^32, which is below 1 / count, so its integer part is the floor.
// Larger blocks multiply by a double reciprocal: the quotient is at most 255 and (n + ½) / count
// lies at least ½ / count ≥ 2^-25 away from any integer, far more than the product's error
// (below 2^-40), so truncating gives the floor.
class BlockAverage {
 public:
  static constexpr std::uint32_t kLargestFixedPoint = 4104;

  BlockAverage() = default;
  explicit BlockAverage(std::uint32_t count) {
    if (count <= kLargestFixedPoint) {
      fixed_ = (std::uint64_t{1} << 32) / count + 1;
    } else {
      inverse_ = 1.0 / count;
    }
  }
  std::uint8_t of(std::uint32_t sum) const {
    if (fixed_ != 0) return static_cast<std::uint8_t>((std::uint64_t{sum} * fixed_) >> 32);
    return static_cast<std::uint8_t>((sum + 0.5) * inverse_);
  }

 private:
  std::uint64_t fixed_ = 0;
  double inverse_ = 0.0;
};

// The column blocks of one resize: block k starts at column start[k] and is `narrow` or
// narrow + 1 columns wide (extra[k] is 0 or 1), which holds for every block of an area-average
// resize: shrinking, the spans differ by at most one; enlarging, each is one column.
struct ColumnBlocks {
  std::vector<int> start;
  std::vector<std::uint32_t> extra;
  int narrow = 1;
};

ColumnBlocks columnBlocks(const std::vector<Span>& spans) {
  ColumnBlocks blocks;
  blocks.narrow = spans.front().end - spans.front().begin;
  for (const Span& s : spans) blocks.narrow = std::min(blocks.narrow, s.end - s.begin);
  for (const Span& s : spans) {
    blocks.start.push_back(s.begin);
    blocks.extra.push_back(static_cast<std::uint32_t>(s.end - s.begin - blocks.narrow));
  }
  return blocks;
}

// Area-average resize of the trimmed area, turned first when the layout says so. Each result
// row (or, turned, result column) is a block of source rows; they are summed column by column
// into an accumulator row, then each block of columns is summed out of it and averaged.
class Resizer {
 public:
  Resizer(const PictureView& picture, const Rect& area, const LabelLayout& layout)
      : picture_(picture), area_(area), layout_(layout) {}

  // Writes result pixel (X, Y) to origin[Y · stride + X] as value(red, green, blue).
  template <typename T, typename Value>
  void run(T* origin, std::size_t stride, Value value) {
    // Unturned: result row Y averages a block of source rows and result column X a block of
    // source columns. Turned clockwise: result column X is turned column x, which is source
    // row H1 − 1 − x read backwards, and result row Y is turned row y, which is source column y.
    std::vector<Span> groups;
    if (!layout_.turn) {
      groups = blockSpans(area_.height, layout_.fittedHeight);
      blocks_ = columnBlocks(blockSpans(area_.width, layout_.fittedWidth));
    } else {
      groups = blockSpans(area_.height, layout_.fittedWidth);
      for (Span& g : groups) g = {area_.height - g.end, area_.height - g.begin};
      blocks_ = columnBlocks(blockSpans(area_.width, layout_.fittedHeight));
    }
    flattened_.resize(static_cast<std::size_t>(area_.width));

    for (std::size_t g = 0; g < groups.size(); ++g) {
      const Span rows = groups[g];
      const int count = rows.end - rows.begin;
      // Where result k of this group goes.
      T* first = layout_.turn ? origin + g : origin + g * stride;
      const std::size_t step = layout_.turn ? stride : 1;
      if (whiteRows(rows)) {
        // Blank paper, as most rows of a label are: every block of it averages to white.
        const auto white = value(255u, 255u, 255u);
        for (std::size_t k = 0; k < blocks_.start.size(); ++k) first[k * step] = white;
        continue;
      }
      if (count <= kMaxRowsFor16Bits) {
        sumRows(rows, sums16_);
        averageColumns(sums16_.data(), count, first, step, value);
      } else {
        sumRows(rows, sums32_);
        averageColumns(sums32_.data(), count, first, step, value);
      }
    }
  }

 private:
  // Sums a block of rows column by column, all four bytes of each pixel. A row that is not
  // opaque is flattened onto white first (into flattened_); opaque rows, the common case for
  // pictures, are summed as they are.
  template <typename Sum>
  void sumRows(Span rows, std::vector<Sum>& sums) {
    const std::size_t n = static_cast<std::size_t>(area_.width) * 4;
    // One pixel more than the area, always zero, so that a block's optional extra column can be
    // read without a bounds test.
    sums.resize(n + 4);
    Sum* s = sums.data();
    for (int y = rows.begin; y < rows.end; ++y) {
      const auto* bytes = reinterpret_cast<const std::uint8_t*>(
          opaqueRow(picture_.row(area_.top + y) + area_.left));
      if (y == rows.begin) {
        for (std::size_t i = 0; i < n; ++i) s[i] = bytes[i];
      } else {
        for (std::size_t i = 0; i < n; ++i) s[i] = static_cast<Sum>(s[i] + bytes[i]);
      }
    }
  }

  // Whether every pixel of the rows, drawn over white, is white. Stops at the first that is not.
  bool whiteRows(Span rows) const {
    const auto width = static_cast<std::size_t>(area_.width);
    for (int y = rows.begin; y < rows.end; ++y) {
      const std::uint32_t* row = picture_.row(area_.top + y) + area_.left;
      if (picture_.alphaMask != 0) {
        for (std::size_t x = 0; x < width; ++x) {
          if ((row[x] & 0xFFFFFFu) != 0xFFFFFFu) return false;
        }
      } else if (picture_.premultiplied) {
        if (!premultipliedWhite(row, width)) return false;
      } else {
        // Straight alpha: opaque white, or fully transparent.
        for (std::size_t x = 0; x < width; ++x) {
          if (row[x] != kOpaqueWhite && (row[x] >> 24) != 0) return false;
        }
      }
    }
    return true;
  }

  // Whether premultiplied pixels are white over white: every channel equal to the alpha, which
  // flattening clamps no differently (min(255, c + 255 − a) is 255 exactly when c ≥ a).
  static bool premultipliedWhite(const std::uint32_t* row, std::size_t width) {
    std::size_t x = 0;
#if defined(__SSE2__)
    for (; x + 4 <= width; x += 4) {
      const __m128i p = _mm_loadu_si128(reinterpret_cast<const __m128i*>(row + x));
      __m128i alpha = _mm_srli_epi32(p, 24);
      alpha = _mm_or_si128(alpha, _mm_slli_epi32(alpha, 8));
      alpha = _mm_or_si128(alpha, _mm_slli_epi32(alpha, 16));
      // Channels at or above their alpha flatten to 255.
      if (_mm_movemask_epi8(_mm_cmpeq_epi8(_mm_max_epu8(p, alpha), p)) != 0xFFFF) return false;
    }
#endif
    for (; x < width; ++x) {
      const std::uint32_t p = row[x];
      const std::uint32_t a = p >> 24;
      if (redOf(p) < a || greenOf(p) < a || blueOf(p) < a) return false;
    }
    return true;
  }

  // The row as the sums take it: the row itself when every pixel drawn over white is
  // c + 255 − a in each channel (premultiplied pixels with no channel above their alpha;
  // straight ones that are opaque or transparent black), else the row flattened onto white in
  // flattened_. The averaging works c + 255 − a out from the sums of the channels and of the
  // alpha (see averageBlocks), so a rasterised page, transparent where it draws nothing, is read
  // as it is. Opaque and fully transparent pixels skip the blending of the rows that are
  // flattened.
  const std::uint32_t* opaqueRow(const std::uint32_t* row) {
    const auto width = static_cast<std::size_t>(area_.width);
    if (picture_.alphaMask != 0) return row;
    if (picture_.premultiplied ? premultipliedOverWhite(row, width)
                               : straightOverWhite(row, width)) {
      return row;
    }
    for (std::size_t x = 0; x < width; ++x) {
      const std::uint32_t p = row[x];
      const std::uint32_t a = p >> 24;
      flattened_[x] = a == 0 ? kOpaqueWhite : a == 0xFFu ? p : onWhite(p, picture_.premultiplied);
    }
    return flattened_.data();
  }

  // Whether no channel of the premultiplied pixels exceeds its alpha.
  static bool premultipliedOverWhite(const std::uint32_t* row, std::size_t width) {
    std::size_t x = 0;
    bool valid = true;
#if defined(__SSE2__)
    // Four pixels at a time: each alpha copied into its pixel's four bytes, and every byte no
    // greater than it (the byte-wise maximum leaves the alpha unchanged).
    __m128i all = _mm_set1_epi8(-1);
    for (; x + 4 <= width; x += 4) {
      const __m128i p = _mm_loadu_si128(reinterpret_cast<const __m128i*>(row + x));
      __m128i alpha = _mm_srli_epi32(p, 24);
      alpha = _mm_or_si128(alpha, _mm_slli_epi32(alpha, 8));
      alpha = _mm_or_si128(alpha, _mm_slli_epi32(alpha, 16));
      all = _mm_and_si128(all, _mm_cmpeq_epi8(_mm_max_epu8(p, alpha), alpha));
    }
    valid = _mm_movemask_epi8(all) == 0xFFFF;
#endif
    for (; x < width; ++x) {
      const std::uint32_t p = row[x];
      const std::uint32_t a = p >> 24;
      valid &= redOf(p) <= a && greenOf(p) <= a && blueOf(p) <= a;
    }
    return valid;
  }

  // Whether every straight pixel is opaque or transparent black (0, the same premultiplied).
  static bool straightOverWhite(const std::uint32_t* row, std::size_t width) {
    bool valid = true;
    for (std::size_t x = 0; x < width; ++x) valid &= row[x] == 0 || (row[x] >> 24) == 0xFFu;
    return valid;
  }

  // The common block widths get their own unrolled loops.
  template <typename Sum, typename T, typename Value>
  void averageColumns(const Sum* sums, int rows, T* out, std::size_t step, Value value) {
    if (picture_.alphaMask == 0) {
      averageColumns<true>(sums, rows, out, step, value);
    } else {
      averageColumns<false>(sums, rows, out, step, value);
    }
  }

  template <bool kOverWhite, typename Sum, typename T, typename Value>
  void averageColumns(const Sum* sums, int rows, T* out, std::size_t step, Value value) {
    switch (blocks_.narrow) {
      case 1:
        averageBlocks<1, kOverWhite>(sums, rows, out, step, value);
        break;
      case 2:
        averageBlocks<2, kOverWhite>(sums, rows, out, step, value);
        break;
      case 3:
        averageBlocks<3, kOverWhite>(sums, rows, out, step, value);
        break;
      default:
        averageBlocks<0, kOverWhite>(sums, rows, out, step, value);
        break;
    }
  }

  // kColumns is the narrow block width, or 0 for "as blocks_ says". kOverWhite: the sums are of
  // pixels with alpha, each to be drawn over white as c + 255 − a per channel (see opaqueRow),
  // summed as Σc + 255·n − Σa over the block's n pixels; flattened rows have alpha 255.
  template <int kColumns, bool kOverWhite, typename Sum, typename T, typename Value>
  void averageBlocks(const Sum* sums, int rows, T* out, std::size_t step, Value value) {
    const int columns = kColumns > 0 ? kColumns : blocks_.narrow;
    const auto narrowCount = static_cast<std::uint32_t>(rows * columns);
    const BlockAverage narrow(narrowCount);
    const std::uint32_t wideCount = narrowCount + static_cast<std::uint32_t>(rows);
    const BlockAverage wide(wideCount);
    const auto white = value(255u, 255u, 255u);
    const std::size_t blockCount = blocks_.start.size();
    for (std::size_t k = 0; k < blockCount; ++k) {
      const Sum* p = sums + static_cast<std::size_t>(blocks_.start[k]) * 4;
      std::uint32_t red = 0, green = 0, blue = 0, alpha = 0;
      for (int x = 0; x < columns; ++x, p += 4) {
        red += p[kRedByte];
        green += p[kGreenByte];
        blue += p[kBlueByte];
        if constexpr (kOverWhite) alpha += p[kAlphaByte];
      }
      // The block's extra column, if it has one; otherwise the value read is multiplied by 0.
      const std::uint32_t extra = blocks_.extra[k];
      red += p[kRedByte] * extra;
      green += p[kGreenByte] * extra;
      blue += p[kBlueByte] * extra;
      if constexpr (kOverWhite) {
        alpha += p[kAlphaByte] * extra;
        const std::uint32_t behind = 255 * (extra != 0 ? wideCount : narrowCount) - alpha;
        red += behind;
        green += behind;
        blue += behind;
      }
      // White blocks, most of a label, skip the averaging: their mean is 255 in each channel.
      const std::uint32_t allWhite = 255 * (extra != 0 ? wideCount : narrowCount);
      if ((red & green & blue) == allWhite && (red | green | blue) == allWhite) {
        out[k * step] = white;
        continue;
      }
      const BlockAverage& average = extra != 0 ? wide : narrow;
      out[k * step] = value(average.of(red), average.of(green), average.of(blue));
    }
  }

  const PictureView& picture_;
  Rect area_;
  const LabelLayout& layout_;
  ColumnBlocks blocks_;
  std::vector<std::uint32_t> flattened_;
  std::vector<std::uint16_t> sums16_;
  std::vector<std::uint32_t> sums32_;
};

// Rows of the dot pattern worked on together. The error a cell passes on to the right makes
// each row one long chain of dependent operations; rows two columns apart are independent, so
// several are walked at once, as a wavefront.
constexpr int kRowsInFlight = 4;

// One band of up to kRowsInFlight rows of the dot pattern: the rows' grey values, the row below
// them (which receives their error), their dots and the error each row carries to the right.
struct DitherBand {
  std::array<double*, kRowsInFlight + 1> cells{};
  std::array<std::uint8_t*, kRowsInFlight> dots{};
  std::array<double, kRowsInFlight> carry{};
  std::size_t width = 0;

  // Cell x of band row j: print it or not, and pass its error on.
  template <bool kInterior>
  void visit(std::size_t j, std::size_t x) {
    double* cur = cells[j];
    double* below = cells[j + 1];
    const double v = (kInterior || x > 0) ? cur[x] + carry[j] : cur[x];
    const bool blank = v > kThresholdDither;
    dots[j][x] = blank ? 255 : 0;
    const double e = v - (blank ? 255.0 : 0.0);
    carry[j] = e * 7 / 16;
    if (kInterior || x > 0) below[x - 1] += e * 3 / 16;
    below[x] += e * 5 / 16;
    if (kInterior || x + 1 < width) below[x + 1] += e * 1 / 16;
  }

  // Step t: row j is at column t − 2j, if that is inside the row.
  void edgeStep(int t, int rows) {
    for (int j = 0; j < rows; ++j) {
      const int x = t - 2 * j;
      if (x >= 0 && static_cast<std::size_t>(x) < width) {
        visit<false>(static_cast<std::size_t>(j), static_cast<std::size_t>(x));
      }
    }
  }

  // Step t with every row at a column that has neighbours on both sides.
  template <int kRows>
  void interiorStep(int t) {
    for (int j = 0; j < kRows; ++j) {
      visit<true>(static_cast<std::size_t>(j), static_cast<std::size_t>(t - 2 * j));
    }
  }
};

// The dot pattern (error diffusion) over width × height cells. `load(y, row)` writes the initial
// grey values of row y. Each cell's error goes 7/16 right, 3/16 below left, 5/16 below and 1/16
// below right, added in exactly the order a raster walk over a full buffer adds it: cell
// (x, y + 1) receives from (x − 1, y), (x, y), (x + 1, y) and last from (x − 1, y + 1). In the
// wavefront, row j of a band is at column t − 2j at step t, which keeps that order: everything
// a cell receives from above is added before the cell is reached, and within a step the upper
// row goes first.
template <typename LoadRow>
void ditherDots(int width, int height, LoadRow load, std::uint8_t* out) {
  const auto w = static_cast<std::size_t>(width);
  // The band's rows and the row below it (a scratch row below the last row of the picture).
  std::array<std::vector<double>, kRowsInFlight + 1> rows;
  for (auto& row : rows) row.assign(w, 0.0);
  load(0, rows[0].data());
  for (int top = 0; top < height; top += kRowsInFlight) {
    const int n = std::min(kRowsInFlight, height - top);
    for (int j = 1; j <= n; ++j) {
      if (top + j < height) load(top + j, rows[static_cast<std::size_t>(j)].data());
    }
    DitherBand band;
    band.width = w;
    for (int j = 0; j <= n; ++j) {
      band.cells[static_cast<std::size_t>(j)] = rows[static_cast<std::size_t>(j)].data();
    }
    for (int j = 0; j < n; ++j) {
      band.dots[static_cast<std::size_t>(j)] = out + static_cast<std::size_t>(top + j) * w;
    }
    // Steps in which every row is at a column from 1 to width − 2.
    const int steps = width + 2 * (n - 1);
    int interiorBegin = 2 * n - 1;
    int interiorEnd = width - 1;
    if (interiorBegin >= interiorEnd || n != kRowsInFlight) interiorBegin = interiorEnd = steps;
    int t = 0;
    for (; t < interiorBegin; ++t) band.edgeStep(t, n);
    for (; t < interiorEnd; ++t) band.interiorStep<kRowsInFlight>(t);
    for (; t < steps; ++t) band.edgeStep(t, n);
    std::swap(rows[0], rows[static_cast<std::size_t>(n)]);
  }
}

// Label size in dots: millimetres × 8 rounded half away from zero, computed as a double so that
// no size, however absurd, can overflow an int before it is checked.
double dotsOf(double millimetres) {
  return std::round(millimetres * kDotsPerMillimetre);
}

// The picture as 32-bit pixels read in place: ARGB32 (straight or premultiplied) and RGB32 as
// they are, anything else converted once (premultiplied formats to premultiplied ARGB32, the
// rest to straight ARGB32).
QImage asThirtyTwoBit(const QImage& picture) {
  switch (picture.format()) {
    case QImage::Format_RGB32:
    case QImage::Format_ARGB32:
    case QImage::Format_ARGB32_Premultiplied:
      return picture;
    default:
      break;
  }
  const bool premultiplied = picture.pixelFormat().premultiplied() == QPixelFormat::Premultiplied;
  return picture.convertToFormat(premultiplied ? QImage::Format_ARGB32_Premultiplied
                                               : QImage::Format_ARGB32);
}

}  // namespace

MonoOptions MonoOptions::of(const PrintSettings& settings) {
  return {settings.size().width(), settings.size().height(), settings.profile().printDots(),
          settings.trim(), settings.dither()};
}

double luminance(int red, int green, int blue) {
  return (kRedWeight * red + kGreenWeight * green) + kBlueWeight * blue;
}

LabelLayout layoutLabel(int sourceWidth, int sourceHeight, int trimmedWidth, int trimmedHeight,
                        const MonoOptions& options) {
  LabelLayout layout;
  const double labelWidth =
      std::min(dotsOf(options.labelWidthMm), static_cast<double>(options.printDots));
  const double labelHeight = dotsOf(options.labelHeightMm);
  // The same test the bitmap makes, made before any pixel work.
  if (!(labelWidth >= 1.0 && labelWidth <= MonoBitmap::kMaxWidth && labelHeight >= 1.0 &&
        labelHeight <= MonoBitmap::kMaxHeight)) {
    throw std::invalid_argument("Invalid label bitmap");
  }
  layout.labelWidth = static_cast<int>(labelWidth);
  layout.labelHeight = static_cast<int>(labelHeight);

  if (layout.labelWidth != layout.labelHeight) {
    const bool labelLandscape = layout.labelWidth > layout.labelHeight;
    // A wide source is turned by its trimmed shape, any other by the shape of the whole page.
    const bool wideSource = sourceWidth > options.printDots + kWideAllowance;
    const bool pictureLandscape =
        wideSource ? trimmedWidth > trimmedHeight : sourceWidth > sourceHeight;
    layout.turn = pictureLandscape != labelLandscape;
  }
  layout.width = layout.turn ? trimmedHeight : trimmedWidth;
  layout.height = layout.turn ? trimmedWidth : trimmedHeight;

  const double scale = std::min(static_cast<double>(layout.labelWidth) / layout.width,
                                static_cast<double>(layout.labelHeight) / layout.height);
  // The fitted size never exceeds the label (one side equals it); the clamp only guards the
  // placement against a rounding surprise.
  layout.fittedWidth =
      std::clamp(static_cast<int>(std::round(layout.width * scale)), 1, layout.labelWidth);
  layout.fittedHeight =
      std::clamp(static_cast<int>(std::round(layout.height * scale)), 1, layout.labelHeight);
  layout.left = (layout.labelWidth - layout.fittedWidth) / 2;
  layout.top = (layout.labelHeight - layout.fittedHeight) / 2;
  return layout;
}

std::vector<std::uint8_t> blackAndWhite(std::span<const double> grey, int width, int height,
                                        bool dither) {
  if (width <= 0 || height <= 0 ||
      grey.size() != static_cast<std::size_t>(width) * static_cast<std::size_t>(height)) {
    throw std::invalid_argument("grey buffer does not match its size");
  }
  std::vector<std::uint8_t> out(grey.size());
  if (!dither) {
    for (std::size_t i = 0; i < grey.size(); ++i) out[i] = grey[i] > kThresholdPlain ? 255 : 0;
    return out;
  }
  const auto w = static_cast<std::size_t>(width);
  ditherDots(
      width, height,
      [&](int y, double* row) {
        std::copy_n(grey.data() + static_cast<std::size_t>(y) * w, w, row);
      },
      out.data());
  return out;
}

MonoBitmap convertToMono(const QImage& picture, const MonoOptions& options) {
  if (picture.isNull() || picture.width() <= 0 || picture.height() <= 0) {
    throw PrintProblem(kCannotOpenImage);
  }
  if (std::int64_t{picture.width()} * picture.height() > kMaxPixels) {
    throw PrintProblem(kImageTooLarge);
  }
  // Fails early for a label that cannot be printed, before any pixel work.
  (void)layoutLabel(picture.width(), picture.height(), picture.width(), picture.height(), options);

  const QImage image = asThirtyTwoBit(picture);
  PictureView view;
  view.bits = image.constBits();
  view.stride = image.bytesPerLine();
  view.width = image.width();
  view.height = image.height();
  view.premultiplied = image.format() == QImage::Format_ARGB32_Premultiplied;
  view.alphaMask = image.format() == QImage::Format_RGB32 ? 0xFF000000u : 0u;

  const Rect area = options.trim ? trimmedArea(view) : Rect{0, 0, view.width, view.height};
  const LabelLayout layout = layoutLabel(view.width, view.height, area.width, area.height, options);
  Resizer resizer(view, area, layout);

  // The label: white margins around the fitted picture.
  const auto labelWidth = static_cast<std::size_t>(layout.labelWidth);
  const auto fittedWidth = static_cast<std::size_t>(layout.fittedWidth);
  const auto left = static_cast<std::size_t>(layout.left);
  const auto top = static_cast<std::size_t>(layout.top);
  std::vector<std::uint8_t> dots(labelWidth * static_cast<std::size_t>(layout.labelHeight), 255);
  if (!options.dither) {
    // Without dithering each cell stands alone: threshold the fitted pixels in place.
    resizer.run(dots.data() + top * labelWidth + left, labelWidth,
                [](unsigned r, unsigned g, unsigned b) -> std::uint8_t {
                  return tableLuminance(r, g, b) > kThresholdPlain ? 255 : 0;
                });
  } else {
    std::vector<double> fitted(fittedWidth * static_cast<std::size_t>(layout.fittedHeight));
    resizer.run(fitted.data(), fittedWidth,
                [](unsigned r, unsigned g, unsigned b) { return tableLuminance(r, g, b); });
    ditherDots(
        layout.labelWidth, layout.labelHeight,
        [&](int y, double* row) {
          std::fill_n(row, labelWidth, 255.0);
          const int fy = y - layout.top;
          if (fy < 0 || fy >= layout.fittedHeight) return;
          std::copy_n(fitted.data() + static_cast<std::size_t>(fy) * fittedWidth, fittedWidth,
                      row + left);
        },
        dots.data());
  }
  return MonoBitmap(layout.labelWidth, layout.labelHeight, std::move(dots));
}

RenderedLabel renderPicture(const QImage& picture, const MonoOptions& options) {
  MonoBitmap bitmap = convertToMono(picture, options);
  std::vector<std::uint8_t> preview = encodePreviewPng(bitmap);
  return {std::move(bitmap), std::move(preview)};
}

RenderedLabel renderPicture(const QImage& picture, const PrintSettings& settings) {
  return renderPicture(picture, MonoOptions::of(settings));
}

}  // namespace pellora
