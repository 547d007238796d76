#include "app/services/rendering/exif_orientation.h"

#include <zlib.h>

#include <QColorSpace>
#include <algorithm>
#include <array>
#include <cstring>

namespace pellora {

namespace {

constexpr std::uint16_t kOrientationTag = 274;
constexpr std::uint16_t kTypeShort = 3;
constexpr std::size_t kEntrySize = 12;
constexpr std::array<std::uint8_t, 8> kPngSignature{0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A};

// Reads 16- and 32-bit numbers in the block's byte order; callers check the offsets first.
class TiffReader {
 public:
  TiffReader(std::span<const std::uint8_t> data, bool bigEndian)
      : data_(data), bigEndian_(bigEndian) {}
  std::uint16_t u16(std::size_t at) const {
    const unsigned a = data_[at], b = data_[at + 1];
    return static_cast<std::uint16_t>(bigEndian_ ? (a << 8) | b : (b << 8) | a);
  }
  std::uint32_t u32(std::size_t at) const {
    const std::uint32_t hi = u16(bigEndian_ ? at : at + 2);
    const std::uint32_t lo = u16(bigEndian_ ? at + 2 : at);
    return (hi << 16) | lo;
  }

 private:
  std::span<const std::uint8_t> data_;
  bool bigEndian_;
};

std::uint32_t bigEndian32(const std::uint8_t* p) {
  return (std::uint32_t{p[0]} << 24) | (std::uint32_t{p[1]} << 16) | (std::uint32_t{p[2]} << 8) |
         std::uint32_t{p[3]};
}

// Where stored pixel (sx, sy) of a stored picture of w × h comes from for upright pixel (x, y):
// sx = x0 + xx·x + xy·y, sy = y0 + yx·x + yy·y.
struct Mapping {
  int x0, xx, xy;
  int y0, yx, yy;
  bool swapsSides;
};

Mapping mappingFor(int orientation, int w, int h) {
  switch (orientation) {
    case 2:  // mirrored left to right
      return {w - 1, -1, 0, 0, 0, 1, false};
    case 3:  // turned half a turn
      return {w - 1, -1, 0, h - 1, 0, -1, false};
    case 4:  // mirrored top to bottom
      return {0, 1, 0, h - 1, 0, -1, false};
    case 5:  // transposed
      return {0, 0, 1, 0, 1, 0, true};
    case 6:  // to be turned clockwise
      return {0, 0, 1, h - 1, -1, 0, true};
    case 7:  // transversed
      return {w - 1, 0, -1, h - 1, -1, 0, true};
    default:  // 8: to be turned anticlockwise
      return {w - 1, 0, -1, 0, 1, 0, true};
  }
}

}  // namespace

int tiffOrientation(std::span<const std::uint8_t> exif) {
  if (exif.size() < 8) return 0;
  bool bigEndian;
  if (exif[0] == 'I' && exif[1] == 'I') {
    bigEndian = false;
  } else if (exif[0] == 'M' && exif[1] == 'M') {
    bigEndian = true;
  } else {
    return 0;
  }
  const TiffReader tiff(exif, bigEndian);
  if (tiff.u16(2) != 42) return 0;
  const std::size_t directory = tiff.u32(4);
  if (directory > exif.size() - 2) return 0;
  const std::size_t entries = tiff.u16(directory);
  const std::size_t first = directory + 2;
  for (std::size_t i = 0; i < entries; ++i) {
    const std::size_t at = first + i * kEntrySize;
    if (at > exif.size() || exif.size() - at < kEntrySize) return 0;
    if (tiff.u16(at) != kOrientationTag) continue;
    // One SHORT, held in the first two bytes of the value field.
    if (tiff.u16(at + 2) != kTypeShort || tiff.u32(at + 4) != 1) return 0;
    const int value = tiff.u16(at + 8);
    return value >= 1 && value <= 8 ? value : 0;
  }
  return 0;
}

int pngOrientation(std::span<const std::uint8_t> file) {
  if (file.size() < kPngSignature.size() ||
      !std::equal(kPngSignature.begin(), kPngSignature.end(), file.begin())) {
    return 0;
  }
  std::size_t pos = kPngSignature.size();
  // Each chunk: length, type, data, CRC of type and data.
  while (file.size() - pos >= 12) {
    const std::uint32_t length = bigEndian32(file.data() + pos);
    if (length > 0x7FFFFFFFu || length > file.size() - pos - 12) return 0;
    const std::uint8_t* type = file.data() + pos + 4;
    if (std::memcmp(type, "IEND", 4) == 0) return 0;
    if (std::memcmp(type, "eXIf", 4) == 0) {
      const uLong crc = crc32(0L, type, static_cast<uInt>(length + 4));
      if (crc != bigEndian32(type + 4 + length)) return 0;
      return tiffOrientation(file.subspan(pos + 8, length));
    }
    pos += std::size_t{length} + 12;
  }
  return 0;
}

QImage orientUpright(const QImage& picture, int orientation) {
  if (orientation < 2 || orientation > 8 || picture.isNull()) return picture;
  QImage::Format format = QImage::Format_ARGB32;
  if (!picture.hasAlphaChannel()) {
    format = QImage::Format_RGB32;
  } else if (picture.pixelFormat().premultiplied() == QPixelFormat::Premultiplied) {
    format = QImage::Format_ARGB32_Premultiplied;
  }
  const QImage stored = picture.convertToFormat(format);
  const int w = stored.width();
  const int h = stored.height();
  const Mapping m = mappingFor(orientation, w, h);
  const int uw = m.swapsSides ? h : w;
  const int uh = m.swapsSides ? w : h;
  QImage upright(uw, uh, format);
  if (upright.isNull()) return picture;

  // In tiles, so that the rows read and the rows written both stay in the cache when the
  // picture is turned.
  constexpr int kTile = 64;
  const uchar* source = stored.constBits();
  const qsizetype sourceStride = stored.bytesPerLine();
  for (int ty = 0; ty < uh; ty += kTile) {
    for (int tx = 0; tx < uw; tx += kTile) {
      const int yEnd = std::min(uh, ty + kTile);
      const int xEnd = std::min(uw, tx + kTile);
      for (int y = ty; y < yEnd; ++y) {
        auto* out = reinterpret_cast<std::uint32_t*>(upright.scanLine(y));
        for (int x = tx; x < xEnd; ++x) {
          const int sx = m.x0 + m.xx * x + m.xy * y;
          const int sy = m.y0 + m.yx * x + m.yy * y;
          out[x] = reinterpret_cast<const std::uint32_t*>(source + sourceStride * sy)[sx];
        }
      }
    }
  }
  upright.setColorSpace(stored.colorSpace());
  return upright;
}

}  // namespace pellora
