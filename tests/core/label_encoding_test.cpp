// Print jobs: packing the dots, the two command dialects and the settings they refuse.
#include "app/core/label_encoding.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <random>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "app/core/lzo1x1.h"
#include "tests/support/lzo_reference.h"
#include "tests/support/sample_label.h"

namespace pellora {
namespace {

using Bytes = std::vector<std::uint8_t>;
using ::testing::ElementsAre;

// One byte stands for one dot, and any value but zero is blank, so 255 throughout gives a label
// with nothing to print. Both factors are widened before the multiplication, so the product is
// computed as std::size_t and not as int.
MonoBitmap blankBitmap(int width, int height) {
  return MonoBitmap(width, height,
                    Bytes(static_cast<std::size_t>(width) * static_cast<std::size_t>(height), 255));
}

// The defaults, density 8 and speed 4, are the values written into kCompressedHeader800x1200, so
// tests that compare with that header must leave them alone.
PrintSettings settingsFor(PrinterProfile profile, int density = 8, int speed = 4) {
  return PrintSettings().copyWith({.profile = profile, .density = density, .speed = speed});
}

// Copies count bytes starting at from as text. The range isn't checked, so from + count must not
// pass the end of bytes; tests compare the job's size first where a wrong size could break this.
std::string text(const Bytes& bytes, std::size_t from, std::size_t count) {
  return std::string(bytes.begin() + static_cast<std::ptrdiff_t>(from),
                     bytes.begin() + static_cast<std::ptrdiff_t>(from + count));
}

// The dots packed exactly as the printers define it, one dot at a time.
Bytes referencePack(const MonoBitmap& bitmap) {
  // Rounds up to whole bytes: 9 dots need 2 bytes, 813 dots need 102.
  const int rowBytes = (bitmap.width() + 7) / 8;
  // Starts with every bit set, which means blank, and the loop only clears bits. The unused bits
  // at the end of a row therefore stay blank without further work.
  Bytes packed(static_cast<std::size_t>(rowBytes * bitmap.height()), 0xFF);
  for (int y = 0; y < bitmap.height(); ++y) {
    for (int x = 0; x < bitmap.width(); ++x) {
      if (bitmap.printed(x, y)) {
        // Clears the bit of one dot, counted from the high end. For x = 9 that is byte 1 of the
        // row and the mask 0x80 >> 1 = 0x40, inverted to 0xBF. The inversion yields an int, so the
        // cast cuts it back to eight bits.
        packed[static_cast<std::size_t>(y * rowBytes + x / 8)] &=
            static_cast<std::uint8_t>(~(0x80 >> (x % 8)));
      }
    }
  }
  return packed;
}

TEST(PackRaster, LeftmostDotInTheHighBitAndBlankPadding) {
  EXPECT_THAT(packRaster(MonoBitmap(1, 1, {0})), ElementsAre(0x7F));
  // Nine printed dots fill the first byte with zeros and clear only the high bit of the second;
  // its seven padding bits stay set, hence 0x7F.
  EXPECT_THAT(packRaster(MonoBitmap(9, 1, Bytes(9, 0))), ElementsAre(0x00, 0x7F));
  EXPECT_THAT(packRaster(MonoBitmap(8, 2,
                                    {0, 1, 1, 1, 1, 1, 1, 0,  //
                                     1, 0, 1, 0, 1, 0, 1, 0})),
              ElementsAre(0x7E, 0xAA));
}

TEST(PackRaster, AnyNonZeroByteIsBlank) {
  // Pixel values that trip up byte tricks (0x01, 0x80, 0x7F, 0xFF) next to zeros, at every
  // width up to 70 dots, against packing dot by dot.
  std::mt19937 random(42);
  // Zero is listed twice, so about one dot in four is printed.
  const std::uint8_t values[] = {0, 0, 0x01, 0x80, 0x7F, 0xFF, 0x02, 0x81};
  for (int width = 1; width <= 70; ++width) {
    Bytes pixels(static_cast<std::size_t>(width) * 5);
    for (auto& p : pixels) p = values[random() % 8];
    const MonoBitmap bitmap(width, 5, pixels);
    EXPECT_EQ(packRaster(bitmap), referencePack(bitmap)) << "width " << width;
  }
  // 813 dots leave 5 in the last byte of each row, so this larger label has three padding bits per
  // row.
  const MonoBitmap label = test_support::sampleLabel(813, 300, 9);
  EXPECT_EQ(packRaster(label), referencePack(label));
}

TEST(EncodeLabel, RefusesSettingsOutsideTheirRanges) {
  struct Case {
    int width;
    PrinterProfile profile;
    int density;
    int speed;
    bool valid;
  };
  // Pairs values on both sides of each limit: 816 dots pass and 817 fail on the classic models,
  // while the Low Energy model takes 864. Densities 1 and 15 and speeds 1 and 6 pass; 0 and 16,
  // and 0 and 7, do not.
  const Case cases[] = {
      {816, PrinterProfile::phomemo241, 8, 4, true},
      {817, PrinterProfile::phomemo241, 8, 4, false},
      {816, PrinterProfile::phomemo520, 8, 4, true},
      {817, PrinterProfile::phomemo520, 8, 4, false},
      {864, PrinterProfile::munbyn, 8, 4, true},
      {800, PrinterProfile::munbyn, 0, 4, false},
      {800, PrinterProfile::phomemo520, 16, 4, false},
      {800, PrinterProfile::munbyn, 8, 0, false},
      {800, PrinterProfile::phomemo241, 8, 7, false},
      {800, PrinterProfile::munbyn, 1, 1, true},
      {800, PrinterProfile::phomemo520, 15, 6, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.profile.id()) + " width " + std::to_string(c.width) + " density " +
                 std::to_string(c.density) + " speed " + std::to_string(c.speed));
    const MonoBitmap bitmap = blankBitmap(c.width, 8);
    const PrintSettings settings = settingsFor(c.profile, c.density, c.speed);
    // The check must give the same verdict for both job forms, so each case runs twice.
    for (const bool segmented : {false, true}) {
      if (c.valid) {
        EXPECT_FALSE(encodeLabel(bitmap, settings, segmented).empty());
      } else {
        try {
          encodeLabel(bitmap, settings, segmented);
          // Reached only when encodeLabel returns. It records the failure without leaving the
          // test, so the remaining cases still run.
          ADD_FAILURE() << "accepted";
        } catch (const std::invalid_argument& e) {
          EXPECT_STREQ(e.what(), "Invalid print settings");
        }
      }
    }
  }
}

// 800 x 1200 dots at 8 dots per millimetre give 100 x 150 mm, and BITMAP counts its width in
// bytes, 800 / 8 = 100. The text stops after the height because the rest depends on the job: "4,"
// for segments, or "3," and the data length for one block.
constexpr std::string_view kCompressedHeader800x1200 =
    "\r\nDENSITY 8\r\nSPEED 4\r\nREFERENCE 0,0\r\nOFFSET 0 mm\r\nSIZE 100 mm,150 mm\r\n"
    "GAP 2.00 mm,0.00 mm\r\nDIRECTION 0,0\r\nCLS\r\nBITMAP 0,0,100,1200,";
constexpr std::string_view kCompressedTrailer = "\r\nPRINT 1,1\r\n";

TEST(EncodeLabel, SegmentedJobForAClassicModel) {
  const MonoBitmap label = test_support::sampleLabel(800, 1200, 1);
  const Bytes job = encodeLabel(label, settingsFor(PrinterProfile::phomemo520), true);
  const std::string header = std::string(kCompressedHeader800x1200) + "4,";
  // Stops the test on a short job; the slices below would otherwise run past its ends.
  ASSERT_GT(job.size(), header.size() + kCompressedTrailer.size());
  EXPECT_EQ(text(job, 0, header.size()), header);
  EXPECT_EQ(text(job, job.size() - kCompressedTrailer.size(), kCompressedTrailer.size()),
            kCompressedTrailer);

  const Bytes data(job.begin() + static_cast<std::ptrdiff_t>(header.size()),
                   job.end() - static_cast<std::ptrdiff_t>(kCompressedTrailer.size()));
  EXPECT_EQ(data, lzoSegments(packRaster(label)));
  // Decompressing and comparing with the dot-by-dot packing checks the content without relying on
  // packRaster or lzoSegments, which the comparison above uses on both sides.
  const auto restored = test_support::lzoDecompressSegments(data);
  ASSERT_TRUE(restored.has_value());
  EXPECT_EQ(*restored, referencePack(label));
}

TEST(EncodeLabel, WholeBlockJobCarriesTheDataLength) {
  const MonoBitmap label = test_support::sampleLabel(800, 1200, 2);
  const Bytes packed = referencePack(label);
  const Bytes data = lzo1x1(packed);
  const std::string header =
      std::string(kCompressedHeader800x1200) + "3," + std::to_string(data.size()) + ",";
  // Without segments both classic models must produce the identical job.
  for (const PrinterProfile profile : {PrinterProfile::phomemo241, PrinterProfile::phomemo520}) {
    const Bytes job = encodeLabel(label, settingsFor(profile));
    // The comparisons below index into the job by these sizes, so a wrong total has to end the
    // test here.
    ASSERT_EQ(job.size(), header.size() + data.size() + kCompressedTrailer.size());
    EXPECT_EQ(text(job, 0, header.size()), header);
    EXPECT_TRUE(std::equal(data.begin(), data.end(),
                           job.begin() + static_cast<std::ptrdiff_t>(header.size())));
    EXPECT_EQ(text(job, header.size() + data.size(), kCompressedTrailer.size()),
              kCompressedTrailer);
  }
  const auto restored = test_support::lzoDecompress(data, packed.size());
  ASSERT_TRUE(restored.has_value());
  EXPECT_EQ(*restored, packed);
}

TEST(EncodeLabel, PlainJobForTheLowEnergyModel) {
  const MonoBitmap label = test_support::sampleLabel(813, 1219, 3);
  // The width 813 / 8 = 101.625 mm appears as 102, the height 1219 / 8 = 152.375 mm as 152.38.
  // BITMAP gives 102 bytes per row, the last one partly padding.
  const std::string header =
      "SIZE 102 mm,152.38 mm\r\nCLS\r\nDIRECTION 0,0\r\nGAP 2 mm,0 mm\r\nSPEED 3\r\n"
      "DENSITY 12\r\nREFERENCE 0,0\r\nBITMAP -8,0,102,1219,1,";
  const std::string trailer = "\nPRINT 1,1\n";
  const Bytes packed = referencePack(label);
  Bytes expected(header.begin(), header.end());
  expected.insert(expected.end(), packed.begin(), packed.end());
  expected.insert(expected.end(), trailer.begin(), trailer.end());

  const PrintSettings settings = settingsFor(PrinterProfile::munbyn, 12, 3);
  EXPECT_EQ(encodeLabel(label, settings), expected);
  EXPECT_EQ(encodeLabel(label, settings, true), expected) << "segmented means nothing here";
}

TEST(EncodeLabel, SizeLinesRoundDotsToMillimetres) {
  struct Case {
    int width;
    int height;
    std::string_view compressed;  // the classic models' size line
    std::string_view plain;       // the Low Energy model's size line
  };
  // The classic line rounds both sides to the nearest millimetre: 811 dots are 101.375 mm and give
  // 101. In the plain line these widths go up to the next whole millimetre, so 811 dots give 102
  // and a single dot gives 1, while the height keeps two decimals.
  const Case cases[] = {
      {812, 1220, "SIZE 102 mm,153 mm", "SIZE 102 mm,152.50 mm"},  // halves away from zero
      {811, 1219, "SIZE 101 mm,152 mm", "SIZE 102 mm,152.38 mm"},
      {800, 1200, "SIZE 100 mm,150 mm", "SIZE 100 mm,150 mm"},
      {1, 1, "SIZE 0 mm,0 mm", "SIZE 1 mm,0.13 mm"},
      {4, 3, "SIZE 1 mm,0 mm", "SIZE 1 mm,0.38 mm"},
  };
  for (const Case& c : cases) {
    const MonoBitmap bitmap = blankBitmap(c.width, c.height);
    const Bytes classic = encodeLabel(bitmap, settingsFor(PrinterProfile::phomemo241));
    // The size line lies within the first 120 bytes, and even the 1 x 1 job is longer than that:
    // its header alone has 126.
    const std::string classicText(classic.begin(), classic.begin() + 120);
    EXPECT_NE(classicText.find("\r\n" + std::string(c.compressed) + "\r\n"), std::string::npos)
        << c.width << " x " << c.height << ": " << classicText;
    const Bytes plain = encodeLabel(bitmap, settingsFor(PrinterProfile::munbyn));
    EXPECT_EQ(text(plain, 0, c.plain.size() + 2), std::string(c.plain) + "\r\n");
  }
}

TEST(Num, WholeNumbersPlainOthersWithTwoDecimalsHalvesUp) {
  struct Case {
    double x;
    std::string_view text;
  };
  // Eighths such as 0.125 and 152.375 are exact in a double, so they are true halves at the third
  // decimal and round away from zero, also below it. Only whole values drop the decimals: 99.999
  // rounds to 100.00, not 100. 1e15 + 0.5 is exact too, but a hundred times that is beyond the
  // range where a double holds every whole number, so scaling by 100 would lose digits.
  const Case cases[] = {
      {150.0, "150"},
      {2.0, "2"},
      {0.0, "0"},
      {-0.0, "0"},
      {152.375, "152.38"},
      {0.125, "0.13"},
      {0.625, "0.63"},
      {150.875, "150.88"},
      {0.5, "0.50"},
      {0.1, "0.10"},
      {99.999, "100.00"},
      {0.004, "0.00"},
      {1.005, "1.00"},  // the double is just below 1.005, so it rounds down
      {1e-300, "0.00"},
      {-2.5, "-2.50"},
      {-0.125, "-0.13"},
      {1e15 + 0.5, "1000000000000000.50"},
      {123456789.0, "123456789"},
  };
  for (const Case& c : cases) EXPECT_EQ(_num(c.x), c.text) << c.x;
}

}  // namespace
}  // namespace pellora
