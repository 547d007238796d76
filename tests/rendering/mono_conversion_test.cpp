// The mono conversion: where a picture lands on the label, the black-and-white step, the edge
// cases of trimming, turning and fitting, and the fast conversion against the plain reference on
// random pictures.
#include "app/services/rendering/mono_conversion.h"

#include <gtest/gtest.h>

#include <QImage>
#include <QPainter>
#include <random>
#include <stdexcept>
#include <string>
#include <vector>

#include "app/core/print_problem.h"
#include "tests/rendering/reference_conversion.h"

namespace pellora {
namespace {

MonoOptions optionsFor(double widthMm, double heightMm, int printDots = 864, bool trim = true,
                       bool dither = false) {
  return {widthMm, heightMm, printDots, trim, dither};
}

QImage filled(int width, int height, QRgb colour, QImage::Format format = QImage::Format_ARGB32) {
  QImage image(width, height, QImage::Format_ARGB32);
  image.fill(colour);
  return image.convertToFormat(format);
}

QImage grey(int width, int height, int value) {
  QImage image(width, height, QImage::Format_Grayscale8);
  image.fill(static_cast<uint>(value));
  return image;
}

int printedDots(const MonoBitmap& bitmap) {
  int count = 0;
  for (std::uint8_t dot : bitmap.pixels()) count += dot == 0 ? 1 : 0;
  return count;
}

// The printed dots, as the rectangle that holds them all (empty when none print).
struct DotBounds {
  int left = 0, top = 0, right = -1, bottom = -1;
  bool operator==(const DotBounds&) const = default;
};

DotBounds boundsOf(const MonoBitmap& bitmap) {
  DotBounds b{bitmap.width(), bitmap.height(), -1, -1};
  for (int y = 0; y < bitmap.height(); ++y) {
    for (int x = 0; x < bitmap.width(); ++x) {
      if (!bitmap.printed(x, y)) continue;
      b.left = std::min(b.left, x);
      b.top = std::min(b.top, y);
      b.right = std::max(b.right, x);
      b.bottom = std::max(b.bottom, y);
    }
  }
  return b;
}

struct LayoutCase {
  const char* name;
  int sourceWidth, sourceHeight, trimmedWidth, trimmedHeight;
  MonoOptions options;
  LabelLayout expected;
};

TEST(LayoutLabel, PlacesEachShapeAsTheLabelNeedsIt) {
  // clang-format off
  const LayoutCase cases[] = {
      // A landscape photo is a wide source: turned clockwise, fitted by width, centred.
      {"photo on 100 x 150, MUNBYN", 4000, 3000, 4000, 3000, optionsFor(100, 150, 864),
       {800, 1200, true, 3000, 4000, 800, 1067, 0, 66}},
      {"photo on 100 x 150, Phomemo", 4000, 3000, 4000, 3000, optionsFor(100, 150, 816),
       {800, 1200, true, 3000, 4000, 800, 1067, 0, 66}},
      // A square label never turns the picture.
      {"photo on a square label", 4000, 3000, 4000, 3000, optionsFor(100, 100),
       {800, 800, false, 4000, 3000, 800, 600, 0, 100}},
      {"tall page on a square label", 300, 900, 300, 900, optionsFor(100, 100),
       {800, 800, false, 300, 900, 267, 800, 266, 0}},
      // Not wide: the shape before trimming decides. A portrait page whose only content is a
      // flat block still counts as portrait and is turned for a landscape label.
      {"flat content of a portrait page", 400, 600, 300, 40, optionsFor(50, 30, 864),
       {400, 240, true, 40, 300, 32, 240, 184, 0}},
      {"flat content of a portrait page, Phomemo", 400, 600, 300, 40, optionsFor(50, 30, 816),
       {400, 240, true, 40, 300, 32, 240, 184, 0}},
      // Wide: the trimmed shape decides.
      {"portrait content of a wide page", 2000, 1000, 300, 900, optionsFor(100, 150),
       {800, 1200, false, 300, 900, 400, 1200, 200, 0}},
      {"landscape page just under wide", 880, 400, 100, 300, optionsFor(100, 150),
       {800, 1200, true, 300, 100, 800, 267, 0, 466}},
      {"landscape page just wide", 881, 400, 100, 300, optionsFor(100, 150),
       {800, 1200, false, 100, 300, 400, 1200, 200, 0}},
      {"same page is wide for the narrower head", 833, 400, 100, 300, optionsFor(100, 150, 816),
       {800, 1200, false, 100, 300, 400, 1200, 200, 0}},
      // 101.6 × 152.4 mm.
      {"4 x 6 in", 1000, 1500, 1000, 1500, optionsFor(101.6, 152.4, 816),
       {813, 1219, false, 1000, 1500, 813, 1219, 0, 0}},
      // Wider than the head: cut to the print width, height unchanged. (A square picture is
      // not landscape, so it is turned for this landscape label.)
      {"label wider than the head", 100, 100, 100, 100, optionsFor(120, 50, 816),
       {816, 400, true, 100, 100, 400, 400, 208, 0}},
      // Small pictures are enlarged.
      {"one pixel", 1, 1, 1, 1, optionsFor(100, 150), {800, 1200, false, 1, 1, 800, 800, 0, 200}},
      // Rounding is half away from zero: 16 × 5 at scale 0.5 is 8 × 2.5, so 8 × 3.
      {"half rounds up", 16, 5, 16, 5, optionsFor(1, 1), {8, 8, false, 16, 5, 8, 3, 0, 2}},
      // 7 × 10 at scale 8/7 is 8 × 11.4: nine rows left over, four above and five below.
      {"odd leftover to the bottom", 7, 10, 7, 10, optionsFor(1, 2.5),
       {8, 20, false, 7, 10, 8, 11, 0, 4}},
      {"odd leftover to the right", 10, 7, 10, 7, optionsFor(2.5, 1),
       {20, 8, false, 10, 7, 11, 8, 4, 0}},
      {"smallest label, 0.0625 mm", 10, 10, 10, 10, optionsFor(0.0625, 0.0625),
       {1, 1, false, 10, 10, 1, 1, 0, 0}},
      {"largest label", 10, 10, 10, 10, optionsFor(108, 1000),
       {864, 8000, false, 10, 10, 864, 864, 0, 3568}},
  };
  // clang-format on
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(
        layoutLabel(c.sourceWidth, c.sourceHeight, c.trimmedWidth, c.trimmedHeight, c.options),
        c.expected);
  }
}

TEST(LayoutLabel, ALabelThePrinterCannotTakeIsAnInvalidBitmap) {
  const MonoOptions cases[] = {
      optionsFor(100, 1000.07),       // 8001 dots high
      optionsFor(100, 0.06),          // 0 dots high
      optionsFor(0.06, 100),          // 0 dots wide
      optionsFor(-5, 100),            // negative
      optionsFor(100, 1e300),         // beyond any integer
      optionsFor(100, std::nan("")),  // not a number
      optionsFor(120, 50, 900),       // a head wider than any bitmap may be
  };
  for (const auto& options : cases) {
    SCOPED_TRACE(std::to_string(options.labelWidthMm) + " x " +
                 std::to_string(options.labelHeightMm));
    try {
      layoutLabel(10, 10, 10, 10, options);
      ADD_FAILURE() << "accepted";
    } catch (const std::invalid_argument& e) {
      EXPECT_STREQ(e.what(), "Invalid label bitmap");
    }
    EXPECT_THROW(convertToMono(filled(10, 10, qRgb(0, 0, 0)), options), std::invalid_argument);
  }
}

TEST(Luminance, WeighsTheChannelsInOrderInDoublePrecision) {
  EXPECT_EQ(luminance(0, 0, 0), 0.0);
  EXPECT_EQ(luminance(255, 255, 255), (0.299 * 255 + 0.587 * 255) + 0.114 * 255);
  EXPECT_EQ(luminance(10, 20, 30), (0.299 * 10 + 0.587 * 20) + 0.114 * 30);
  // The grey 155 does not come out as exactly 155; the order of the sum matters to the last bit.
  EXPECT_NE(luminance(155, 155, 155), 155.0 * (0.299 + 0.587 + 0.114));
}

TEST(BlackAndWhite, ThresholdsAreInclusive) {
  const std::vector<double> grey{155.0, 155.5, 127.0, 127.5, 0.0, 255.0};
  EXPECT_EQ(blackAndWhite(grey, 6, 1, false), (std::vector<std::uint8_t>{0, 255, 0, 0, 0, 255}));
  // One cell at a time, so that no error is carried.
  for (const auto& [value, dot] :
       std::vector<std::pair<double, int>>{{127.0, 0}, {127.5, 255}, {155.0, 255}, {0.0, 0}}) {
    EXPECT_EQ(blackAndWhite(std::vector<double>{value}, 1, 1, true)[0], dot) << value;
  }
}

TEST(BlackAndWhite, DitherSpreadsTheErrorInRasterOrder) {
  // By hand: (0,0) = 100 prints, error 100: right 143.75 + 100 = 243.75, below 50 + 31.25 =
  // 81.25, below right 250 + 6.25 = 256.25. (1,0) = 243.75 is blank, error −11.25: below left
  // 81.25 − 2.109375 = 79.140625, below 256.25 − 3.515625 = 252.734375. (0,1) prints, error
  // 79.140625, right 252.734375 + 34.625… = 287.36 is blank.
  const std::vector<double> grey{100.0, 200.0, 50.0, 250.0};
  EXPECT_EQ(blackAndWhite(grey, 2, 2, true), (std::vector<std::uint8_t>{0, 255, 0, 255}));
  // A flat mid grey becomes a pattern of about half the dots; without dithering all or none.
  const std::vector<double> mid(64 * 64, 128.0);
  const auto dithered = blackAndWhite(mid, 64, 64, true);
  const auto printed = std::count(dithered.begin(), dithered.end(), 0);
  EXPECT_GT(printed, 64 * 64 * 45 / 100);
  EXPECT_LT(printed, 64 * 64 * 55 / 100);
  const auto plain = blackAndWhite(mid, 64, 64, false);
  EXPECT_EQ(std::count(plain.begin(), plain.end(), 0), 64 * 64);
  EXPECT_THROW(blackAndWhite(mid, 64, 63, true), std::invalid_argument);
}

TEST(ConvertToMono, AnAllWhitePictureIsNotCroppedAndPrintsBlank) {
  for (bool dither : {false, true}) {
    const MonoBitmap bitmap = convertToMono(filled(300, 200, qRgb(255, 255, 255)),
                                            optionsFor(100, 150, 864, true, dither));
    EXPECT_EQ(bitmap.width(), 800);
    EXPECT_EQ(bitmap.height(), 1200);
    EXPECT_EQ(printedDots(bitmap), 0);
  }
}

TEST(ConvertToMono, OneDarkPixelAtTheCornerIsCroppedToThreeByThree) {
  QImage picture = filled(50, 40, qRgb(255, 255, 255));
  picture.setPixel(0, 0, qRgb(0, 0, 0));
  // The 3 × 3 crop fills a square label: its dark pixel covers result columns and rows 0..266,
  // those whose block starts at source position 0 (floor(x · 3 / 800) = 0).
  const MonoBitmap bitmap = convertToMono(picture, optionsFor(100, 100));
  EXPECT_EQ(boundsOf(bitmap), (DotBounds{0, 0, 266, 266}));
  EXPECT_EQ(printedDots(bitmap), 267 * 267);
  // Untrimmed, the 50 × 40 picture is fitted whole: the pixel becomes a 16 × 16 block.
  const MonoBitmap whole = convertToMono(picture, optionsFor(100, 100, 864, false));
  EXPECT_EQ(boundsOf(whole), (DotBounds{0, 80, 15, 95}));
}

TEST(ConvertToMono, TransparencyIsFlattenedOntoWhite) {
  for (const auto format : {QImage::Format_ARGB32, QImage::Format_ARGB32_Premultiplied,
                            QImage::Format_RGBA8888, QImage::Format_RGBA64}) {
    SCOPED_TRACE(static_cast<int>(format));
    // Fully transparent black prints nothing, trimmed or not.
    for (bool trim : {false, true}) {
      EXPECT_EQ(printedDots(convertToMono(filled(40, 60, qRgba(0, 0, 0, 0), format),
                                          optionsFor(50, 30, 864, trim, true))),
                0);
    }
    // Black at alpha 100 over white is 155 (prints); at alpha 99 it is 156 (does not).
    EXPECT_EQ(printedDots(convertToMono(filled(8, 8, qRgba(0, 0, 0, 100), format),
                                        optionsFor(1, 1, 864, false))),
              64);
    EXPECT_EQ(printedDots(convertToMono(filled(8, 8, qRgba(0, 0, 0, 99), format),
                                        optionsFor(1, 1, 864, false))),
              0);
  }
}

TEST(ConvertToMono, PremultipliedAndStraightAlphaGiveTheSameLabel) {
  // Channels of 0 and 255 premultiply exactly, so both forms hold the same picture.
  std::mt19937 random(5);
  QImage straight(120, 90, QImage::Format_ARGB32);
  for (int y = 0; y < straight.height(); ++y) {
    for (int x = 0; x < straight.width(); ++x) {
      const auto channel = [&] { return (random() & 1) != 0 ? 255 : 0; };
      straight.setPixel(x, y,
                        qRgba(channel(), channel(), channel(), static_cast<int>(random() % 256)));
    }
  }
  const QImage premultiplied = straight.convertToFormat(QImage::Format_ARGB32_Premultiplied);
  for (bool dither : {false, true}) {
    const MonoOptions options = optionsFor(100, 150, 864, true, dither);
    EXPECT_EQ(convertToMono(straight, options), convertToMono(premultiplied, options));
  }
}

TEST(ConvertToMono, SizeLimitIsSixteenMillionPixels) {
  // Greyscale keeps the pictures at 16 MB.
  const QImage exactly = grey(4000, 4000, 0);
  EXPECT_EQ(convertToMono(exactly, optionsFor(50, 30)).width(), 400);
  const QImage over = grey(24961, 641, 0);  // 16,000,001 pixels
  try {
    convertToMono(over, optionsFor(50, 30));
    ADD_FAILURE() << "accepted";
  } catch (const PrintProblem& e) {
    EXPECT_EQ(e.message(), "This image is too large. Resize it to 16 megapixels or fewer.");
  }
  EXPECT_THROW(convertToMono(QImage(), optionsFor(50, 30)), PrintProblem);
}

TEST(ConvertToMono, TurnsClockwise) {
  // A landscape picture with its dark block at the top left: turned clockwise for a portrait
  // label, the block lands at the top right.
  QImage picture = filled(200, 100, qRgb(255, 255, 255));
  QPainter(&picture).fillRect(0, 0, 50, 20, Qt::black);
  const MonoBitmap bitmap = convertToMono(picture, optionsFor(50, 100, 864, false));
  // 100 × 200 turned picture on 400 × 800 dots: scale 4; the block is now 20 wide, 50 high at
  // the right edge.
  EXPECT_EQ(boundsOf(bitmap), (DotBounds{320, 0, 399, 199}));
}

struct RandomCase {
  QImage picture;
  MonoOptions options;
};

QImage randomPicture(std::mt19937& random, int width, int height) {
  const auto any = [&](int n) { return static_cast<int>(random() % static_cast<unsigned>(n)); };
  const int kind = static_cast<int>(random() % 5);
  QImage image(width, height, QImage::Format_ARGB32);
  // Kind 4 is a page as the PDF rasteriser gives it: transparent where nothing is drawn (here
  // with colour left in the transparent pixels, which must not show).
  image.fill(kind == 4 ? qRgba(any(256), any(256), any(256), 0) : qRgb(255, 255, 255));
  if (kind == 0) {
    // Noise, partly transparent.
    for (int y = 0; y < height; ++y) {
      for (int x = 0; x < width; ++x)
        image.setPixel(x, y, qRgba(any(256), any(256), any(256), any(256)));
    }
  } else if (kind == 1) {
    // Greys around the thresholds and the trimming limit.
    const int levels[] = {126, 127, 128, 154, 155, 156, 234, 235, 236, 255};
    for (int y = 0; y < height; ++y) {
      for (int x = 0; x < width; ++x) {
        const int v = levels[any(10)];
        image.setPixel(x, y, qRgb(v, v, v));
      }
    }
  } else {
    // Blocks on a white page, so that trimming has margins to cut.
    QPainter painter(&image);
    for (int i = 0; i < 1 + any(5); ++i) {
      const int w = 1 + any(std::max(1, width / 2));
      const int h = 1 + any(std::max(1, height / 2));
      painter.fillRect(any(width), any(height), w, h,
                       QColor(any(256), any(256), any(256), kind >= 3 ? any(256) : 255));
    }
  }
  const int format = any(5);
  if (format == 1) return image.convertToFormat(QImage::Format_ARGB32_Premultiplied);
  if (format == 2) return image.convertToFormat(QImage::Format_RGB32);
  if (format == 3) return image.convertToFormat(QImage::Format_Grayscale8);
  if (format == 4) {
    // Straight pixels read as premultiplied: colours above their alpha, which flattening clamps.
    QImage raw = image.copy();
    raw.reinterpretAsFormat(QImage::Format_ARGB32_Premultiplied);
    return raw;
  }
  return image;
}

TEST(ConvertToMono, MatchesThePlainReferenceOnRandomPictures) {
  std::mt19937 random(20240611);
  const auto any = [&](int n) { return static_cast<int>(random() % static_cast<unsigned>(n)); };
  const MonoOptions labels[] = {
      optionsFor(100, 150), optionsFor(101.6, 152.4, 816),
      optionsFor(100, 100), optionsFor(50, 30, 816),
      optionsFor(12, 7),    optionsFor(3, 9.5),
      optionsFor(1, 1),     optionsFor(120, 20, 816),
  };
  for (int i = 0; i < 48; ++i) {
    // Mostly small pictures, some wider than the print head, a few tall ones.
    int width = 1 + any(300);
    int height = 1 + any(300);
    if (i % 8 == 5) width = 860 + any(60);
    if (i % 8 == 6) height = 2000 + any(500);
    MonoOptions options = labels[any(static_cast<int>(std::size(labels)))];
    options.trim = any(2) == 1;
    options.dither = any(2) == 1;
    const QImage picture = randomPicture(random, width, height);
    SCOPED_TRACE("case " + std::to_string(i) + ": " + std::to_string(width) + " x " +
                 std::to_string(height) + ", format " + std::to_string(picture.format()) +
                 ", label " + std::to_string(options.labelWidthMm) + " x " +
                 std::to_string(options.labelHeightMm) + (options.trim ? ", trim" : "") +
                 (options.dither ? ", dither" : ""));
    const MonoBitmap fast = convertToMono(picture, options);
    const MonoBitmap slow = reference::convert(picture, options);
    ASSERT_EQ(fast.width(), slow.width());
    ASSERT_EQ(fast.height(), slow.height());
    ASSERT_TRUE(fast == slow) << "dots differ";
  }
}

TEST(ConvertToMono, RasterisedPagesMatchThePlainReference) {
  // Pages as the PDF rasteriser gives them: transparent black where nothing is drawn, opaque
  // ink, and here and there a row with a translucent pixel or, read as premultiplied, a colour
  // above its alpha; straight and premultiplied, at sizes that shrink and enlarge.
  std::mt19937 random(7);
  const auto any = [&](int n) { return static_cast<int>(random() % static_cast<unsigned>(n)); };
  for (int i = 0; i < 24; ++i) {
    const int width = 1 + any(i % 4 == 3 ? 1800 : 400);
    const int height = 1 + any(i % 4 == 3 ? 2400 : 400);
    QImage page(width, height, QImage::Format_ARGB32);
    page.fill(0);
    {
      QPainter painter(&page);
      for (int k = 0; k < 1 + any(6); ++k) {
        const int v = any(3) == 0 ? any(256) : 0;
        painter.fillRect(any(width), any(height), 1 + any(width), 1 + any(height / 4 + 1),
                         QColor(v, v, v));
      }
    }
    for (int k = 0; k < any(4); ++k) {
      page.setPixel(any(width), any(height), qRgba(any(256), any(256), any(256), any(256)));
    }
    QImage picture = page;
    switch (any(3)) {
      case 1:
        picture = page.convertToFormat(QImage::Format_ARGB32_Premultiplied);
        break;
      case 2:
        picture.reinterpretAsFormat(QImage::Format_ARGB32_Premultiplied);
        break;
      default:
        break;
    }
    MonoOptions options = optionsFor(i % 2 == 0 ? 100 : 50, i % 2 == 0 ? 150 : 30);
    options.trim = any(2) == 1;
    options.dither = any(2) == 1;
    SCOPED_TRACE("case " + std::to_string(i) + ": " + std::to_string(width) + " x " +
                 std::to_string(height) + ", format " + std::to_string(picture.format()));
    ASSERT_TRUE(convertToMono(picture, options) == reference::convert(picture, options));
  }
}

TEST(ConvertToMono, MatchesThePlainReferenceOnAPhotoSizedPicture) {
  // Big enough for blocks of several rows and columns in both directions, turned.
  std::mt19937 random(99);
  const QImage picture = randomPicture(random, 1900, 1300);
  for (bool dither : {false, true}) {
    const MonoOptions options = optionsFor(100, 150, 864, true, dither);
    EXPECT_TRUE(convertToMono(picture, options) == reference::convert(picture, options));
  }
}

TEST(RenderPicture, PreviewIsAGreyscalePngOfTheSameDots) {
  QImage picture = filled(60, 40, qRgb(255, 255, 255));
  QPainter(&picture).fillRect(10, 10, 30, 10, Qt::black);
  const RenderedLabel label =
      renderPicture(picture, PrintSettings().copyWith({.size = LabelSize::mm50x30}));
  const QImage preview =
      QImage::fromData(label.preview.data(), static_cast<int>(label.preview.size()), "PNG");
  ASSERT_FALSE(preview.isNull());
  EXPECT_EQ(preview.format(), QImage::Format_Grayscale8);
  ASSERT_EQ(preview.width(), label.bitmap.width());
  ASSERT_EQ(preview.height(), label.bitmap.height());
  EXPECT_GT(printedDots(label.bitmap), 0);
  for (int y = 0; y < preview.height(); ++y) {
    const uchar* row = preview.constScanLine(y);
    for (int x = 0; x < preview.width(); ++x) {
      ASSERT_EQ(row[x], label.bitmap.printed(x, y) ? 0 : 255) << x << ", " << y;
    }
  }
}

}  // namespace
}  // namespace pellora
