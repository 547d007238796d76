// Decoding pictures: every PNG and JPEG variant, EXIF orientation in both formats, bad and
// oversized files, and the whole path from bytes to a label.
#include "app/services/rendering/picture_decoding.h"

#include <gtest/gtest.h>

#include <QBuffer>
#include <QImageReader>
#include <QPainter>
#include <string>
#include <vector>

#include "app/core/print_problem.h"
#include "app/services/rendering/exif_orientation.h"
#include "app/services/rendering/jpeg_structure.h"
#include "app/services/rendering/render.h"
#include "tests/rendering/fixtures.h"

namespace pellora {
namespace {

using fixtures::Bytes;
using fixtures::view;

constexpr const char* kCannotOpen = "Cannot open this image. Try a PNG, JPEG or PDF.";
constexpr const char* kTooLarge = "This image is too large. Resize it to 16 megapixels or fewer.";

// The message decodePicture fails with, or "" when it decodes.
std::string decodeFailure(const Bytes& bytes) {
  try {
    decodePicture(view(bytes));
    return "";
  } catch (const PrintProblem& e) {
    return e.message();
  }
}

// The first `size` bytes of a file.
Bytes cut(const Bytes& bytes, std::size_t size) {
  return Bytes(bytes.begin(), bytes.begin() + static_cast<std::ptrdiff_t>(size));
}

// A small picture with a few colours, some transparency and no symmetry.
QImage testPicture(bool withAlpha = true) {
  QImage image(37, 23, QImage::Format_ARGB32);
  image.fill(qRgb(255, 255, 255));
  QPainter painter(&image);
  painter.fillRect(0, 0, 12, 5, QColor(0, 0, 0));
  painter.fillRect(20, 8, 10, 10, QColor(200, 30, 60));
  painter.fillRect(3, 15, 6, 6, QColor(20, 140, 250, withAlpha ? 128 : 255));
  painter.end();
  if (withAlpha) image.setPixel(36, 22, qRgba(90, 80, 70, 0));
  return image;
}

// The picture with each pixel's colour replaced by its red channel (what grey variants store).
QImage redAsGrey(const QImage& picture) {
  QImage out = picture.convertToFormat(QImage::Format_ARGB32);
  for (int y = 0; y < out.height(); ++y) {
    for (int x = 0; x < out.width(); ++x) {
      const QRgb c = out.pixel(x, y);
      out.setPixel(x, y, qRgba(qRed(c), qRed(c), qRed(c), qAlpha(c)));
    }
  }
  return out;
}

QImage withoutAlpha(const QImage& picture) {
  QImage out = picture.convertToFormat(QImage::Format_ARGB32);
  for (int y = 0; y < out.height(); ++y) {
    for (int x = 0; x < out.width(); ++x) out.setPixel(x, y, out.pixel(x, y) | 0xFF000000u);
  }
  return out;
}

// Pixels as straight ARGB, for comparing pictures whatever their formats.
std::vector<QRgb> argbPixels(const QImage& picture) {
  const QImage image = picture.convertToFormat(QImage::Format_ARGB32);
  std::vector<QRgb> out;
  for (int y = 0; y < image.height(); ++y) {
    for (int x = 0; x < image.width(); ++x) {
      const QRgb c = image.pixel(x, y);
      // Colour under full transparency is not kept by every format.
      out.push_back(qAlpha(c) == 0 ? 0u : c);
    }
  }
  return out;
}

// Largest difference of any channel between two pictures of the same size.
int largestDifference(const QImage& a, const QImage& b) {
  const auto pa = argbPixels(a), pb = argbPixels(b);
  int worst = 0;
  for (std::size_t i = 0; i < pa.size(); ++i) {
    for (int shift : {0, 8, 16, 24}) {
      worst = std::max(worst, std::abs(static_cast<int>((pa[i] >> shift) & 0xFF) -
                                       static_cast<int>((pb[i] >> shift) & 0xFF)));
    }
  }
  return worst;
}

TEST(DecodePicture, EveryPngVariantDecodesToTheSamePixels) {
  const QImage picture = testPicture();
  struct Variant {
    const char* name;
    fixtures::PngOptions options;
    QImage expected;
  };
  const Variant variants[] = {
      {"RGBA", {fixtures::PngColour::rgba, 8, false, {}}, picture},
      {"RGBA, 16-bit", {fixtures::PngColour::rgba, 16, false, {}}, picture},
      {"RGBA, interlaced", {fixtures::PngColour::rgba, 8, true, {}}, picture},
      {"RGB", {fixtures::PngColour::rgb, 8, false, {}}, withoutAlpha(picture)},
      {"RGB, 16-bit, interlaced", {fixtures::PngColour::rgb, 16, true, {}}, withoutAlpha(picture)},
      {"grey", {fixtures::PngColour::grey, 8, false, {}}, withoutAlpha(redAsGrey(picture))},
      {"grey, 16-bit",
       {fixtures::PngColour::grey, 16, false, {}},
       withoutAlpha(redAsGrey(picture))},
      {"grey and alpha", {fixtures::PngColour::greyAlpha, 8, false, {}}, redAsGrey(picture)},
      {"grey and alpha, 16-bit, interlaced",
       {fixtures::PngColour::greyAlpha, 16, true, {}},
       redAsGrey(picture)},
      {"palette with transparency", {fixtures::PngColour::palette, 8, false, {}}, picture},
      {"palette, interlaced", {fixtures::PngColour::palette, 8, true, {}}, picture},
  };
  for (const auto& v : variants) {
    SCOPED_TRACE(v.name);
    const QImage decoded = decodePicture(view(fixtures::encodePng(picture, v.options)));
    ASSERT_EQ(decoded.size(), picture.size());
    EXPECT_EQ(argbPixels(decoded), argbPixels(v.expected));
  }
}

TEST(DecodePicture, QtWrittenPngsDecodeToo) {
  const QImage picture = testPicture();
  for (const auto format : {QImage::Format_ARGB32, QImage::Format_RGB32, QImage::Format_Grayscale8,
                            QImage::Format_Indexed8, QImage::Format_RGBA64, QImage::Format_Mono}) {
    SCOPED_TRACE(static_cast<int>(format));
    const QImage stored = picture.convertToFormat(format);
    const QImage decoded = decodePicture(view(fixtures::encodeWithQt(stored, "png")));
    EXPECT_EQ(argbPixels(decoded), argbPixels(stored));
  }
}

// Large flat blocks aligned to the JPEG's 16-pixel blocks survive lossy coding almost exactly.
QImage blockPicture() {
  QImage image(64, 48, QImage::Format_RGB32);
  image.fill(qRgb(255, 255, 255));
  QPainter painter(&image);
  painter.fillRect(0, 0, 32, 16, Qt::black);
  painter.fillRect(32, 32, 32, 16, QColor(90, 90, 90));
  return image;
}

TEST(DecodePicture, EveryJpegVariantDecodes) {
  const QImage picture = blockPicture();
  struct Variant {
    const char* name;
    fixtures::JpegOptions options;
  };
  const Variant variants[] = {
      {"baseline", {fixtures::JpegColour::rgb, false, 95, {}}},
      {"progressive", {fixtures::JpegColour::rgb, true, 95, {}}},
      {"greyscale", {fixtures::JpegColour::grey, false, 95, {}}},
      {"greyscale, progressive", {fixtures::JpegColour::grey, true, 95, {}}},
      {"CMYK", {fixtures::JpegColour::cmyk, false, 95, {}}},
      {"CMYK, progressive", {fixtures::JpegColour::cmyk, true, 95, {}}},
  };
  for (const auto& v : variants) {
    SCOPED_TRACE(v.name);
    const Bytes bytes = fixtures::encodeJpeg(picture, v.options);
    const QImage decoded = decodePicture(view(bytes));
    ASSERT_EQ(decoded.size(), picture.size());
    EXPECT_LE(largestDifference(decoded, picture), 3);
    // And the label is the one the picture itself gives.
    const PrintSettings settings = PrintSettings().copyWith({.size = LabelSize::mm50x30});
    EXPECT_TRUE(_render(view(bytes), settings).bitmap ==
                convertToMono(picture, MonoOptions::of(settings)));
  }
  // Qt's own writer, progressive too.
  for (bool progressive : {false, true}) {
    const QImage decoded =
        decodePicture(view(fixtures::encodeWithQt(picture, "jpeg", 95, progressive)));
    EXPECT_LE(largestDifference(decoded, picture), 3);
  }
}

// A 3 × 2 picture of six distinct pixels a..f, and what each orientation makes of it.
QImage sixPixels() {
  QImage image(3, 2, QImage::Format_ARGB32);
  const QRgb p[6] = {qRgb(10, 0, 0), qRgb(20, 0, 0), qRgb(30, 0, 0),
                     qRgb(40, 0, 0), qRgb(50, 0, 0), qRgb(60, 0, 0)};
  for (int i = 0; i < 6; ++i) image.setPixel(i % 3, i / 3, p[i]);
  return image;
}

// Rows of the upright picture as letters.
std::string letters(const QImage& picture) {
  std::string out;
  for (int y = 0; y < picture.height(); ++y) {
    if (y > 0) out += '/';
    for (int x = 0; x < picture.width(); ++x) {
      out += static_cast<char>('a' + qRed(picture.pixel(x, y)) / 10 - 1);
    }
  }
  return out;
}

TEST(OrientUpright, EachExifOrientationAsDefined) {
  // Stored a b c / d e f. The 0th row and 0th column of the stored picture are, per value:
  // 1 top/left, 2 top/right, 3 bottom/right, 4 bottom/left, 5 left/top, 6 right/top,
  // 7 right/bottom, 8 left/bottom.
  const std::pair<int, const char*> cases[] = {
      {0, "abc/def"},  {1, "abc/def"},  {2, "cba/fed"},  {3, "fed/cba"},  {4, "def/abc"},
      {5, "ad/be/cf"}, {6, "da/eb/fc"}, {7, "fc/eb/da"}, {8, "cf/be/ad"}, {9, "abc/def"},
  };
  for (const auto& [orientation, expected] : cases) {
    EXPECT_EQ(letters(orientUpright(sixPixels(), orientation)), expected) << orientation;
  }
  // The alpha of every pixel travels with it.
  QImage transparent = sixPixels();
  transparent.setPixel(0, 0, qRgba(10, 0, 0, 7));
  EXPECT_EQ(qAlpha(orientUpright(transparent, 6).pixel(1, 0)), 7);
}

TEST(DecodePicture, JpegOrientationMatchesQtsOwnReading) {
  // Qt's JPEG reader applies the orientation itself when asked: the independent check.
  QImage picture(40, 24, QImage::Format_RGB32);
  for (int y = 0; y < picture.height(); ++y) {
    for (int x = 0; x < picture.width(); ++x) picture.setPixel(x, y, qRgb(x * 6, y * 10, 128));
  }
  for (int orientation = 1; orientation <= 8; ++orientation) {
    for (bool bigEndian : {false, true}) {
      SCOPED_TRACE(std::to_string(orientation) + (bigEndian ? " big-endian" : ""));
      const Bytes bytes = fixtures::encodeJpeg(
          picture,
          {fixtures::JpegColour::rgb, false, 90, fixtures::exifBlock(orientation, bigEndian)});
      QByteArray data(reinterpret_cast<const char*>(bytes.data()),
                      static_cast<qsizetype>(bytes.size()));
      QBuffer buffer(&data);
      QImageReader qt(&buffer, "jpeg");
      qt.setAutoTransform(true);
      const QImage expected = qt.read();
      ASSERT_FALSE(expected.isNull());
      const QImage decoded = decodePicture(view(bytes));
      EXPECT_EQ(decoded.size(), orientation >= 5 ? QSize(24, 40) : QSize(40, 24));
      EXPECT_EQ(argbPixels(decoded), argbPixels(expected));
    }
  }
}

TEST(DecodePicture, PngOrientationComesFromTheExifChunk) {
  const QImage picture = testPicture();
  for (int orientation = 1; orientation <= 8; ++orientation) {
    SCOPED_TRACE(orientation);
    fixtures::PngOptions options;
    options.exif = fixtures::exifBlock(orientation, orientation % 2 == 0);
    const QImage decoded = decodePicture(view(fixtures::encodePng(picture, options)));
    EXPECT_EQ(argbPixels(decoded), argbPixels(orientUpright(picture, orientation)));
  }
}

TEST(DecodePicture, APngExifChunkWithABadCrcIsIgnored) {
  const QImage picture = testPicture();
  fixtures::PngOptions options;
  options.exif = fixtures::exifBlock(6);
  Bytes bytes = fixtures::encodePng(picture, options);
  const std::string text(bytes.begin(), bytes.end());
  const auto at = text.find("eXIf");
  ASSERT_NE(at, std::string::npos);
  bytes[at + 4 + options.exif.size()] ^= 0x55;  // first byte of the chunk's CRC
  EXPECT_EQ(pngOrientation(view(bytes)), 0);
  EXPECT_EQ(decodePicture(view(bytes)).size(), picture.size());
}

TEST(TiffOrientation, ReadsOnlyAWellFormedTag) {
  const auto block = [](int value) { return fixtures::exifBlock(value); };
  auto truncatedEntry = block(6);
  truncatedEntry.resize(18);  // the entry is cut off
  auto longType = block(6);
  longType[12] = 4;  // LONG instead of SHORT
  auto twoValues = block(6);
  twoValues[14] = 2;
  auto farDirectory = block(6);
  farDirectory[4] = 0xFF;
  farDirectory[5] = 0xFF;
  farDirectory[6] = 0xFF;
  farDirectory[7] = 0xFF;
  auto directoryAtEnd = block(6);
  directoryAtEnd[4] = static_cast<std::uint8_t>(directoryAtEnd.size() - 2);
  auto manyEntries = block(6);
  manyEntries[8] = 0xFF;  // 65535 entries claimed, one present: the first is still read
  manyEntries[9] = 0xFF;
  auto otherTagFirst = block(6);
  otherTagFirst[10] = 0x13;  // tag 0x0113 then nothing more: no orientation
  auto badMagic = block(6);
  badMagic[2] = 43;
  auto badOrder = block(6);
  badOrder[0] = 'X';

  auto headerOnly = block(6);
  headerOnly.resize(8);

  const std::pair<const char*, Bytes> cases[] = {
      {"empty", {}},
      {"header only", headerOnly},
      {"entry cut off", truncatedEntry},
      {"type LONG", longType},
      {"two values", twoValues},
      {"directory far outside", farDirectory},
      {"directory at the very end", directoryAtEnd},
      {"bad magic", badMagic},
      {"bad byte order", badOrder},
      {"value 0", block(0)},
      {"value 9", block(9)},
      {"value 65535", block(65535)},
  };
  for (const auto& [name, bytes] : cases) EXPECT_EQ(tiffOrientation(view(bytes)), 0) << name;
  EXPECT_EQ(tiffOrientation(view(manyEntries)), 6);
  EXPECT_EQ(tiffOrientation(view(otherTagFirst)), 0);
  EXPECT_EQ(tiffOrientation(view(block(3))), 3);
  EXPECT_EQ(tiffOrientation(view(fixtures::exifBlock(8, true))), 8);
}

TEST(DecodePicture, AMalformedExifBlockLeavesThePixelsAsTheyAre) {
  const QImage picture = blockPicture();
  Bytes exif = fixtures::exifBlock(6);
  exif[4] = 0xF0;  // directory offset outside the block
  const QImage decoded = decodePicture(
      view(fixtures::encodeJpeg(picture, {fixtures::JpegColour::rgb, false, 95, exif})));
  EXPECT_EQ(decoded.size(), picture.size());
}

TEST(ReadJpegStructure, FindsScansExifAndTheEnd) {
  const QImage picture = blockPicture();
  const Bytes baseline =
      fixtures::encodeJpeg(picture, {fixtures::JpegColour::rgb, false, 90, fixtures::exifBlock(3)});
  const JpegStructure b = readJpegStructure(view(baseline));
  EXPECT_TRUE(b.complete);
  EXPECT_EQ(b.scans, 1);
  EXPECT_EQ(tiffOrientation(b.exif), 3);
  const JpegStructure p =
      readJpegStructure(view(fixtures::encodeJpeg(picture, fixtures::progressiveJpeg())));
  EXPECT_TRUE(p.complete);
  EXPECT_GT(p.scans, 5);
  EXPECT_TRUE(p.exif.empty());
  // Data after the end marker is allowed.
  Bytes trailing = baseline;
  trailing.insert(trailing.end(), {1, 2, 3});
  EXPECT_TRUE(readJpegStructure(view(trailing)).complete);
  // Cut anywhere, the end marker is missing.
  for (std::size_t size :
       {std::size_t{2}, std::size_t{20}, baseline.size() / 2, baseline.size() - 1}) {
    EXPECT_FALSE(readJpegStructure(view(cut(baseline, size))).complete) << size;
  }
}

TEST(DecodePicture, BadDataCannotBeOpened) {
  const QImage picture = testPicture();
  const Bytes png = fixtures::encodePng(picture, {});
  const Bytes jpeg = fixtures::encodeJpeg(blockPicture(), {});
  const Bytes progressive = fixtures::encodeJpeg(blockPicture(), fixtures::progressiveJpeg());
  Bytes pngGarbage = cut(png, 8);
  pngGarbage.resize(200, 0x41);
  Bytes jpegGarbage = {0xFF, 0xD8, 0xFF};
  jpegGarbage.resize(200, 0x41);
  Bytes badPngCrc = png;
  badPngCrc[29] ^= 0xFF;  // the IHDR chunk's CRC
  const std::string pdf = "%PDF-1.7\n1 0 obj << >> endobj\n%%EOF\n";

  const std::pair<const char*, Bytes> cases[] = {
      {"empty", {}},
      {"one byte", {0x89}},
      {"text", Bytes{'h', 'e', 'l', 'l', 'o'}},
      {"a PDF", Bytes(pdf.begin(), pdf.end())},
      {"a BMP", fixtures::encodeWithQt(picture, "bmp")},
      {"PNG signature only", cut(png, 8)},
      {"PNG cut in its header", cut(png, 20)},
      {"PNG cut in its data", cut(png, png.size() / 2)},
      {"PNG cut before its last chunk's data", cut(png, png.size() - 20)},
      {"PNG signature, then nonsense", pngGarbage},
      {"PNG with a broken header CRC", badPngCrc},
      {"JPEG start only", cut(jpeg, 3)},
      {"JPEG cut in its headers", cut(jpeg, 100)},
      {"JPEG cut in its data", cut(jpeg, jpeg.size() / 2 + 50)},
      {"JPEG without its end marker", cut(jpeg, jpeg.size() - 2)},
      {"progressive JPEG cut between scans", cut(progressive, progressive.size() * 2 / 3)},
      {"JPEG start, then nonsense", jpegGarbage},
  };
  for (const auto& [name, bytes] : cases) EXPECT_EQ(decodeFailure(bytes), kCannotOpen) << name;
}

// A PNG that is only a signature and a header claiming the size: no pixel data at all.
Bytes pngHeaderOnly(std::uint32_t width, std::uint32_t height) {
  QImage tiny(1, 1, QImage::Format_RGB32);
  tiny.fill(Qt::white);
  Bytes png = fixtures::encodePng(tiny, fixtures::rgbPng());
  const auto put = [&](std::size_t at, std::uint32_t v) {
    for (std::size_t i = 0; i < 4; ++i) {
      png[at + i] = static_cast<std::uint8_t>(v >> (24 - 8 * i));
    }
  };
  put(16, width);
  put(20, height);
  // Recompute the header's CRC, so that only the size is unusual.
  std::uint32_t crc = 0xFFFFFFFFu;
  for (std::size_t i = 12; i < 29; ++i) {
    crc ^= png[i];
    for (int k = 0; k < 8; ++k) crc = (crc >> 1) ^ (0xEDB88320u & (0u - (crc & 1u)));
  }
  put(29, ~crc);
  png.resize(33);  // drop everything after the header
  return png;
}

TEST(DecodePicture, TheSizeIsRefusedFromTheHeaderBeforeDecoding) {
  // 24961 × 641 is 16,000,001 pixels: refused though the file holds no pixels at all.
  EXPECT_EQ(decodeFailure(pngHeaderOnly(24961, 641)), kTooLarge);
  EXPECT_EQ(decodeFailure(pngHeaderOnly(100000, 100000)), kTooLarge);
  // The same header at 16,000,000 pixels gets as far as decoding, which then fails.
  EXPECT_EQ(decodeFailure(pngHeaderOnly(4000, 4000)), kCannotOpen);

  // A complete JPEG whose frame header claims 60000 × 60000.
  Bytes jpeg = fixtures::encodeJpeg(blockPicture(), {});
  std::size_t at = 2;
  while (!(jpeg[at] == 0xFF && jpeg[at + 1] == 0xC0)) ++at;
  jpeg[at + 5] = 0xEA;  // height 0xEA60 = 60000
  jpeg[at + 6] = 0x60;
  jpeg[at + 7] = 0xEA;  // width
  jpeg[at + 8] = 0x60;
  EXPECT_EQ(decodeFailure(jpeg), kTooLarge);
}

TEST(DecodePicture, SixteenMillionPixelsAreAccepted) {
  QImage white(4000, 4000, QImage::Format_Grayscale8);
  white.fill(255);
  const Bytes png = fixtures::encodeWithQt(white, "png");
  EXPECT_EQ(decodePicture(view(png)).size(), QSize(4000, 4000));
  const RenderedLabel label = _render(view(png), PrintSettings());
  EXPECT_EQ(std::count(label.bitmap.pixels().begin(), label.bitmap.pixels().end(), 0), 0);
}

TEST(DecodePicture, ALimitBelowTheDefaultIsHonoured) {
  const Bytes png = fixtures::encodePng(testPicture(), {});
  EXPECT_NO_THROW(decodePicture(view(png), 37 * 23));
  EXPECT_THROW(decodePicture(view(png), 37 * 23 - 1), PrintProblem);
}

TEST(DecodePicture, TooManyJpegScansCannotBeOpened) {
  // A progressive file whose scans are repeated past the limit.
  const Bytes progressive = fixtures::encodeJpeg(blockPicture(), fixtures::progressiveJpeg());
  const JpegStructure structure = readJpegStructure(view(progressive));
  ASSERT_TRUE(structure.complete);
  // Everything between the first scan header and the end marker, repeated.
  const std::string text(progressive.begin(), progressive.end());
  const auto firstScan = text.find("\xFF\xDA");
  const std::size_t end = progressive.size() - 2;
  Bytes many(progressive.begin(), progressive.begin() + static_cast<std::ptrdiff_t>(firstScan));
  const int copies = kMaxJpegScans / structure.scans + 1;
  for (int i = 0; i < copies; ++i) {
    many.insert(many.end(), progressive.begin() + static_cast<std::ptrdiff_t>(firstScan),
                progressive.begin() + static_cast<std::ptrdiff_t>(end));
  }
  many.insert(many.end(), {0xFF, 0xD9});
  ASSERT_GT(readJpegStructure(view(many)).scans, kMaxJpegScans);
  EXPECT_EQ(decodeFailure(many), kCannotOpen);
}

TEST(Render, TurnsFileBytesIntoALabel) {
  // A portrait page with a black bar: trimmed to the bar, which fills the label's width. The
  // bar's edges lie on the JPEG's 16-pixel blocks, so that lossy coding keeps them exactly.
  QImage page(400, 600, QImage::Format_RGB32);
  page.fill(Qt::white);
  QPainter(&page).fillRect(96, 192, 208, 112, Qt::black);
  const Bytes png = fixtures::encodePng(page, fixtures::rgbPng());
  const RenderedLabel label = _render(view(png), PrintSettings());
  EXPECT_EQ(label.bitmap.width(), 800);
  EXPECT_EQ(label.bitmap.height(), 1200);
  EXPECT_TRUE(label.bitmap == convertToMono(page, MonoOptions::of(PrintSettings())));
  const QImage preview =
      QImage::fromData(label.preview.data(), static_cast<int>(label.preview.size()));
  EXPECT_EQ(preview.size(), QSize(800, 1200));

  // The same page as a JPEG tagged to be turned clockwise gives the turned label.
  const QImage stored = page.transformed(QTransform().rotate(-90));
  const Bytes jpeg =
      fixtures::encodeJpeg(stored, {fixtures::JpegColour::rgb, false, 100, fixtures::exifBlock(6)});
  EXPECT_TRUE(_render(view(jpeg), PrintSettings()).bitmap == label.bitmap);

  EXPECT_THROW(_render({}, PrintSettings()), PrintProblem);
}

}  // namespace
}  // namespace pellora
