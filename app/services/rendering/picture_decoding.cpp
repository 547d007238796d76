#include "app/services/rendering/picture_decoding.h"

#include <QBuffer>
#include <QByteArray>
#include <QImageReader>
#include <algorithm>
#include <array>

#include "app/core/print_problem.h"
#include "app/services/rendering/exif_orientation.h"
#include "app/services/rendering/jpeg_structure.h"

namespace pellora {

namespace {

constexpr std::array<std::uint8_t, 8> kPngSignature{0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A};
constexpr std::array<std::uint8_t, 3> kJpegStart{0xFF, 0xD8, 0xFF};
constexpr const char* kPng = "png";
constexpr const char* kJpeg = "jpeg";

template <std::size_t N>
bool startsWith(std::span<const std::uint8_t> bytes, const std::array<std::uint8_t, N>& prefix) {
  return bytes.size() >= N && std::equal(prefix.begin(), prefix.end(), bytes.begin());
}

bool tooLarge(std::int64_t width, std::int64_t height, std::int64_t maxPixels) {
  return width * height > maxPixels;
}

std::uint32_t bigEndian32(std::span<const std::uint8_t> bytes, std::size_t at) {
  return (std::uint32_t{bytes[at]} << 24) | (std::uint32_t{bytes[at + 1]} << 16) |
         (std::uint32_t{bytes[at + 2]} << 8) | std::uint32_t{bytes[at + 3]};
}

// The size in a PNG's header chunk, which must come first: 13 bytes of IHDR after the
// signature, width and height first. Read here because Qt's reader only tells the size once
// it has seen the chunks up to the pixel data.
QSize pngHeaderSize(std::span<const std::uint8_t> bytes) {
  constexpr std::size_t kHeaderEnd = 8 + 8 + 13;
  if (bytes.size() < kHeaderEnd || bigEndian32(bytes, 8) != 13 ||
      !std::equal(bytes.begin() + 12, bytes.begin() + 16, "IHDR")) {
    return {};
  }
  const std::uint32_t width = bigEndian32(bytes, 16);
  const std::uint32_t height = bigEndian32(bytes, 20);
  // PNG sizes are at most 2^31 − 1.
  if (width == 0 || height == 0 || width > 0x7FFFFFFFu || height > 0x7FFFFFFFu) return {};
  return {static_cast<int>(width), static_cast<int>(height)};
}

}  // namespace

QImage decodePicture(std::span<const std::uint8_t> bytes, std::int64_t maxPixels) {
  // Only the two formats the application offers are decoded, recognised by their signatures
  // whatever the file is called.
  const char* format = nullptr;
  int orientation = 0;
  if (startsWith(bytes, kPngSignature)) {
    format = kPng;
    orientation = pngOrientation(bytes);
  } else if (startsWith(bytes, kJpegStart)) {
    // The JPEG decoder fills in a picture cut short with grey and carries on; refuse such
    // files instead, and files whose scans would take it over the picture too many times.
    const JpegStructure structure = readJpegStructure(bytes);
    if (!structure.complete || structure.scans > kMaxJpegScans) {
      throw PrintProblem(kCannotOpenImage);
    }
    format = kJpeg;
    orientation = tiffOrientation(structure.exif);
  } else {
    throw PrintProblem(kCannotOpenImage);
  }

  QByteArray data = QByteArray::fromRawData(reinterpret_cast<const char*>(bytes.data()),
                                            static_cast<qsizetype>(bytes.size()));
  QBuffer buffer(&data);
  buffer.open(QIODevice::ReadOnly);
  QImageReader reader(&buffer, format);
  reader.setAutoTransform(false);  // the orientation is applied below, exactly
  const QSize claimed = format == kPng ? pngHeaderSize(bytes) : reader.size();
  if (!claimed.isValid() || claimed.isEmpty()) throw PrintProblem(kCannotOpenImage);
  if (tooLarge(claimed.width(), claimed.height(), maxPixels)) throw PrintProblem(kImageTooLarge);

  QImage image;
  if (!reader.read(&image) || image.isNull()) throw PrintProblem(kCannotOpenImage);
  if (tooLarge(image.width(), image.height(), maxPixels)) throw PrintProblem(kImageTooLarge);
  return orientUpright(image, orientation);
}

}  // namespace pellora
