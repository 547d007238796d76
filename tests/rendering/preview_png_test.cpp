// The label preview: a PNG that decoders independent of ours (zlib, Qt's reader) read back as
// exactly the dots, for pictures shaped to hit every case of its compressor.
#include "app/services/rendering/preview_png.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include <QImage>
#include <random>
#include <string>
#include <vector>

#include "app/services/rendering/mono_conversion.h"

namespace pellora {
namespace {

std::uint32_t bigEndian32(const std::vector<std::uint8_t>& b, std::size_t at) {
  return (std::uint32_t{b[at]} << 24) | (std::uint32_t{b[at + 1]} << 16) |
         (std::uint32_t{b[at + 2]} << 8) | b[at + 3];
}

// The rows of the PNG's image data as zlib inflates them (checking its Adler-32), with every
// chunk's CRC checked on the way.
std::vector<std::uint8_t> inflateImageData(const std::vector<std::uint8_t>& png) {
  std::vector<std::uint8_t> compressed;
  std::size_t at = 8;
  while (at + 12 <= png.size()) {
    const std::uint32_t length = bigEndian32(png, at);
    const std::string type(png.begin() + static_cast<std::ptrdiff_t>(at + 4),
                           png.begin() + static_cast<std::ptrdiff_t>(at + 8));
    const uLong crc = crc32(0L, png.data() + at + 4, length + 4);
    EXPECT_EQ(crc, bigEndian32(png, at + 8 + length)) << type;
    if (type == "IDAT") {
      compressed.insert(compressed.end(), png.begin() + static_cast<std::ptrdiff_t>(at + 8),
                        png.begin() + static_cast<std::ptrdiff_t>(at + 8 + length));
    }
    at += 12 + length;
  }
  EXPECT_EQ(at, png.size());
  std::vector<std::uint8_t> raw(16 << 20);
  uLongf size = raw.size();
  EXPECT_EQ(uncompress(raw.data(), &size, compressed.data(), compressed.size()), Z_OK);
  raw.resize(size);
  return raw;
}

void expectReadsBackExactly(const MonoBitmap& bitmap) {
  const std::vector<std::uint8_t> png = encodePreviewPng(bitmap);
  // Unfiltered rows of 0 and 255.
  std::vector<std::uint8_t> expected;
  for (int y = 0; y < bitmap.height(); ++y) {
    expected.push_back(0);
    for (int x = 0; x < bitmap.width(); ++x) expected.push_back(bitmap.printed(x, y) ? 0 : 255);
  }
  ASSERT_EQ(inflateImageData(png), expected);

  const QImage image = QImage::fromData(png.data(), static_cast<int>(png.size()), "PNG");
  ASSERT_EQ(image.format(), QImage::Format_Grayscale8);
  ASSERT_EQ(image.width(), bitmap.width());
  ASSERT_EQ(image.height(), bitmap.height());
  for (int y = 0; y < image.height(); ++y) {
    for (int x = 0; x < image.width(); ++x) {
      ASSERT_EQ(image.constScanLine(y)[x], bitmap.printed(x, y) ? 0 : 255) << x << ", " << y;
    }
  }
}

MonoBitmap bitmapOf(int width, int height, auto dotAt) {
  std::vector<std::uint8_t> pixels;
  for (int y = 0; y < height; ++y) {
    for (int x = 0; x < width; ++x) pixels.push_back(dotAt(x, y));
  }
  return MonoBitmap(width, height, std::move(pixels));
}

TEST(PreviewPng, ReadsBackAsExactlyTheDots) {
  std::mt19937 random(3);
  // Runs of every length around the longest copy (258), rows equal to the one above, rows of
  // one and two dots, noise, and a full-width label.
  for (int run : {1, 2, 3, 4, 257, 258, 259, 260, 261, 262, 516, 517, 518, 519}) {
    SCOPED_TRACE("run " + std::to_string(run));
    expectReadsBackExactly(bitmapOf(864, 5, [&](int x, int y) {
      return static_cast<std::uint8_t>(((x + y) / run) % 2 == 0 ? 0 : 255);
    }));
  }
  for (int width : {1, 2, 3, 4, 7, 8, 9, 255, 256, 257, 258, 259, 864}) {
    SCOPED_TRACE("width " + std::to_string(width));
    expectReadsBackExactly(bitmapOf(width, 9, [&](int x, int y) {
      return static_cast<std::uint8_t>(y % 3 == 0 || (x * 7 + y) % 5 == 0 ? 255 : 0);
    }));
    expectReadsBackExactly(bitmapOf(width, 4, [](int, int) { return std::uint8_t{255}; }));
    expectReadsBackExactly(bitmapOf(width, 4, [](int, int) { return std::uint8_t{0}; }));
  }
  expectReadsBackExactly(bitmapOf(
      800, 300, [&](int, int) { return static_cast<std::uint8_t>(random() % 2 == 0 ? 0 : 255); }));
  expectReadsBackExactly(bitmapOf(1, 1, [](int, int) { return std::uint8_t{0}; }));
  // A dot pattern in a white frame: rows of literals, of runs, and repeated rows mixed.
  std::vector<double> grey(300 * 200, 255.0);
  for (int y = 40; y < 160; ++y) {
    for (int x = 30; x < 270; ++x) grey[static_cast<std::size_t>(y * 300 + x)] = (x + y) % 256;
  }
  expectReadsBackExactly(MonoBitmap(300, 200, blackAndWhite(grey, 300, 200, true)));
}

TEST(PreviewPng, EveryBlankValueShowsWhite) {
  // Consumers treat anything but 0 as blank paper; so does the preview.
  expectReadsBackExactly(bitmapOf(20, 3, [](int x, int y) {
    return static_cast<std::uint8_t>((x + y) % 4 == 0 ? 0 : 1 + x * 10);
  }));
}

}  // namespace
}  // namespace pellora
