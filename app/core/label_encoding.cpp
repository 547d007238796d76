#include "app/core/label_encoding.h"

#include <bit>
#include <charconv>
#include <cmath>
#include <cstring>
#include <memory>
#include <stdexcept>
#include <string_view>

#include "app/core/lzo1x1.h"

namespace pellora {
namespace {

std::size_t rowBytes(const MonoBitmap& bitmap) {
  return (static_cast<std::size_t>(bitmap.width()) + 7) / 8;
}

std::size_t packedSize(const MonoBitmap& bitmap) {
  return rowBytes(bitmap) * static_cast<std::size_t>(bitmap.height());
}

std::uint64_t loadLe64(const std::uint8_t* p) {
  if constexpr (std::endian::native == std::endian::little) {
    std::uint64_t v;
    std::memcpy(&v, p, sizeof v);
    return v;
  } else {
    std::uint64_t v = 0;
    for (int i = 7; i >= 0; --i) v = v << 8 | p[i];
    return v;
  }
}

// Packs eight pixel bytes into one raster byte without a branch per dot.
std::uint8_t packEight(const std::uint8_t* pixels) {
  constexpr std::uint64_t kLow7 = 0x7F7F7F7F7F7F7F7FULL;
  constexpr std::uint64_t kOnes = 0x0101010101010101ULL;
  const std::uint64_t v = loadLe64(pixels);
  // Bit 7 of a byte ends up set exactly when the pixel is not 0 (blank): adding 0x7F to its low
  // seven bits carries into bit 7 unless they are all zero, and OR-ing the byte adds its own
  // bit 7. The sum never carries into the next byte.
  const std::uint64_t blank = ((((v & kLow7) + kLow7) | v) >> 7) & kOnes;
  // The multiplication moves the flag of pixel i (bit 8i) to bit 63 - i and lets no other
  // product reach the top byte, which is then the raster byte with the leftmost dot highest.
  return static_cast<std::uint8_t>((blank * 0x8040201008040201ULL) >> 56);
}

void appendText(std::vector<std::uint8_t>& out, std::string_view text) {
  out.insert(out.end(), text.begin(), text.end());
}

std::string integerText(double whole) {
  char buffer[400];  // enough for every double written in full
  const auto result =
      std::to_chars(buffer, buffer + sizeof buffer, whole, std::chars_format::fixed, 0);
  return std::string(buffer, result.ptr);
}

// x with exactly two decimals, exact halves rounded away from zero. Works on the exact binary
// value of x, so 152.375 (exact in binary) gives 152.38 where printf's half-to-even gives 152.37.
std::string twoDecimals(double x) {
  if (!std::isfinite(x)) return integerText(x);
  const double magnitude = std::fabs(x);
  double whole = std::floor(magnitude);
  const double fraction = magnitude - whole;  // exact: both share magnitude's binary digits

  // hundredths = floor(fraction × 100 + 1/2), computed exactly on fraction = digits / 2^shift.
  std::uint64_t hundredths = 0;
  if (fraction > 0) {
    int exponent = 0;
    const double mantissa = std::frexp(fraction, &exponent);  // fraction = mantissa × 2^exponent
    const auto digits = static_cast<std::uint64_t>(std::ldexp(mantissa, 53));
    const int shift = 53 - exponent;  // at least 53, as fraction < 1
    // With a shift of 62 or more, fraction × 100 is below 1/4 and rounds to 0.
    if (shift < 62) {
      hundredths = (digits * 100 + (std::uint64_t{1} << (shift - 1))) >> shift;
    }
  }
  if (hundredths == 100) {
    whole += 1;
    hundredths = 0;
  }

  std::string text = integerText(whole);
  text += '.';
  text += static_cast<char>('0' + hundredths / 10);
  text += static_cast<char>('0' + hundredths % 10);
  if (std::signbit(x) && (whole != 0 || hundredths != 0)) text.insert(0, 1, '-');
  return text;
}

void checkSettings(const MonoBitmap& bitmap, const PrintSettings& settings) {
  const double gap = settings.gap();
  const bool valid = bitmap.width() <= settings.profile().printDots() && settings.density() >= 1 &&
                     settings.density() <= 15 && settings.speed() >= 1 && settings.speed() <= 6 &&
                     gap >= 0.0 && gap <= 10.0;  // also refuses a gap that is not a number
  if (!valid) throw std::invalid_argument("Invalid print settings");
}

// Millimetres from dots for the compressed dialect's size line: nearest whole millimetre, halves
// away from zero (812 dots are 101.5 mm and give 102).
int wholeMillimetres(int dots) {
  return (dots + 4) / 8;
}

// Room for a label's packed raster and its compressed form, kept by each thread between labels:
// fresh buffers per label would cost a page fault per 4 KiB, more than the compression. It grows
// to the largest label encoded (under 2 MB for the largest bitmap) and stays.
struct EncodingScratch {
  std::unique_ptr<std::uint8_t[]> raster;
  std::size_t rasterSize = 0;
  std::unique_ptr<std::uint8_t[]> data;
  std::size_t dataSize = 0;

  static std::uint8_t* room(std::unique_ptr<std::uint8_t[]>& buffer, std::size_t& kept,
                            std::size_t size) {
    if (kept < size) {
      buffer = std::make_unique_for_overwrite<std::uint8_t[]>(size);
      kept = size;
    }
    return buffer.get();
  }
};

std::vector<std::uint8_t> encodeCompressed(const MonoBitmap& bitmap, const PrintSettings& settings,
                                           bool segmented) {
  thread_local EncodingScratch scratch;
  const std::size_t rasterSize = packedSize(bitmap);
  std::uint8_t* const raster =
      EncodingScratch::room(scratch.raster, scratch.rasterSize, rasterSize);
  packRasterInto(bitmap, std::span(raster, rasterSize));

  const std::span<const std::uint8_t> packed(raster, rasterSize);
  const std::size_t capacity =
      segmented ? lzoSegmentsMaxSize(rasterSize) : lzo1x1MaxSize(rasterSize);
  std::uint8_t* const data = EncodingScratch::room(scratch.data, scratch.dataSize, capacity);
  const std::span<std::uint8_t> dataSpan(data, capacity);
  const std::size_t dataSize =
      segmented ? lzoSegmentsInto(packed, dataSpan) : lzo1x1Into(packed, dataSpan);

  std::string header;
  header += "\r\nDENSITY " + std::to_string(settings.density());
  header += "\r\nSPEED " + std::to_string(settings.speed());
  header += "\r\nREFERENCE 0,0";
  header += "\r\nOFFSET 0 mm";
  header += "\r\nSIZE " + std::to_string(wholeMillimetres(bitmap.width())) + " mm," +
            std::to_string(wholeMillimetres(bitmap.height())) + " mm";
  header += "\r\nGAP " + twoDecimals(settings.gap()) + " mm,0.00 mm";
  header += "\r\nDIRECTION 0,0";
  header += "\r\nCLS";
  header += "\r\nBITMAP 0,0," + std::to_string(rowBytes(bitmap)) + "," +
            std::to_string(bitmap.height()) + ",";
  header += segmented ? std::string("4,") : "3," + std::to_string(dataSize) + ",";
  constexpr std::string_view kTrailer = "\r\nPRINT 1,1\r\n";

  std::vector<std::uint8_t> job;
  job.reserve(header.size() + dataSize + kTrailer.size());
  appendText(job, header);
  job.insert(job.end(), data, data + dataSize);
  appendText(job, kTrailer);
  return job;
}

std::vector<std::uint8_t> encodePlain(const MonoBitmap& bitmap, const PrintSettings& settings) {
  const std::string bytesPerRow = std::to_string(rowBytes(bitmap));
  std::string header;
  // This dialect gives the label width as the byte count of a row and starts the bitmap at
  // x = -8.
  header += "SIZE " + bytesPerRow + " mm," + _num(bitmap.height() / 8.0) + " mm\r\n";
  header += "CLS\r\n";
  header += "DIRECTION 0,0\r\n";
  header += "GAP " + _num(settings.gap()) + " mm,0 mm\r\n";
  header += "SPEED " + std::to_string(settings.speed()) + "\r\n";
  header += "DENSITY " + std::to_string(settings.density()) + "\r\n";
  header += "REFERENCE 0,0\r\n";
  header += "BITMAP -8,0," + bytesPerRow + "," + std::to_string(bitmap.height()) + ",1,";
  constexpr std::string_view kTrailer = "\nPRINT 1,1\n";

  const std::size_t rasterSize = packedSize(bitmap);
  std::vector<std::uint8_t> job(header.size() + rasterSize + kTrailer.size());
  std::memcpy(job.data(), header.data(), header.size());
  packRasterInto(bitmap, std::span(job).subspan(header.size(), rasterSize));
  std::memcpy(job.data() + header.size() + rasterSize, kTrailer.data(), kTrailer.size());
  return job;
}

}  // namespace

void packRasterInto(const MonoBitmap& bitmap, std::span<std::uint8_t> out) {
  if (out.size() != packedSize(bitmap)) {
    throw std::length_error("packRasterInto: buffer does not fit the raster");
  }
  const auto width = static_cast<std::size_t>(bitmap.width());
  const std::size_t wholeBytes = width / 8;
  const std::size_t restDots = width % 8;
  const std::uint8_t* pixel = bitmap.pixels().data();
  std::uint8_t* op = out.data();
  for (int y = 0; y < bitmap.height(); ++y) {
    for (std::size_t k = 0; k < wholeBytes; ++k, pixel += 8) *op++ = packEight(pixel);
    if (restDots > 0) {
      unsigned byte = 0xFF;  // the dots past the width stay blank
      for (std::size_t i = 0; i < restDots; ++i) {
        if (pixel[i] == 0) byte &= ~(0x80U >> i);
      }
      *op++ = static_cast<std::uint8_t>(byte);
      pixel += restDots;
    }
  }
}

std::vector<std::uint8_t> packRaster(const MonoBitmap& bitmap) {
  std::vector<std::uint8_t> packed(packedSize(bitmap));
  packRasterInto(bitmap, packed);
  return packed;
}

std::vector<std::uint8_t> encodeLabel(const MonoBitmap& bitmap, const PrintSettings& settings,
                                      bool segmented) {
  checkSettings(bitmap, settings);
  if (settings.profile().classic()) return encodeCompressed(bitmap, settings, segmented);
  return encodePlain(bitmap, settings);
}

std::string _num(double x) {
  if (std::isfinite(x) && x == std::trunc(x)) return integerText(x + 0.0);  // -0 becomes 0
  return twoDecimals(x);
}

}  // namespace pellora
