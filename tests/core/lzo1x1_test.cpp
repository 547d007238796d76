// LZO1X-1 compression, checked against liblzo2: everything we compress must come back whole
// through its checking decompressor, and its compressor must produce the same blocks.
#include "app/core/lzo1x1.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <string>
#include <tuple>
#include <vector>

#include "app/core/label_encoding.h"
#include "tests/support/lzo_reference.h"
#include "tests/support/sample_label.h"

namespace pellora {
namespace {

using Bytes = std::vector<std::uint8_t>;
using ::testing::ElementsAre;

Bytes randomBytes(std::size_t size, std::uint32_t seed) {
  std::mt19937 random(seed);
  Bytes bytes(size);
  for (auto& b : bytes) b = static_cast<std::uint8_t>(random());
  return bytes;
}

// Text-like data: words drawn from a small vocabulary, so that matches of every length and at
// many distances occur next to literal runs of every length.
Bytes wordyBytes(std::size_t size, std::uint32_t seed) {
  std::mt19937 random(seed);
  std::vector<Bytes> words;
  for (int i = 0; i < 40; ++i) {
    words.push_back(randomBytes(1 + random() % 24, static_cast<std::uint32_t>(random())));
  }
  Bytes bytes;
  while (bytes.size() < size) {
    if (random() % 4 == 0) {
      const Bytes noise = randomBytes(random() % 300, static_cast<std::uint32_t>(random()));
      bytes.insert(bytes.end(), noise.begin(), noise.end());
    } else {
      const Bytes& word = words[random() % words.size()];
      bytes.insert(bytes.end(), word.begin(), word.end());
    }
  }
  bytes.resize(size);
  return bytes;
}

// A random block followed by copies of itself: every match lies at distance `period`.
Bytes periodicBytes(std::size_t period, std::size_t size, std::uint32_t seed) {
  const Bytes block = randomBytes(period, seed);
  Bytes bytes(size);
  for (std::size_t i = 0; i < size; ++i) bytes[i] = block[i % period];
  return bytes;
}

// Compresses whole and in segments and checks that liblzo2 restores both, and that neither
// output exceeds its stated worst case.
void expectRoundTrip(const Bytes& input, const std::string& what) {
  SCOPED_TRACE(what + ", " + std::to_string(input.size()) + " bytes");
  const Bytes block = lzo1x1(input);
  EXPECT_LE(block.size(), lzo1x1MaxSize(input.size()));
  ASSERT_GE(block.size(), 3u);
  EXPECT_THAT(Bytes(block.end() - 3, block.end()), ElementsAre(0x11, 0x00, 0x00));
  const auto restored = test_support::lzoDecompress(block, input.size());
  ASSERT_TRUE(restored.has_value()) << "liblzo2 refused the block";
  EXPECT_TRUE(*restored == input) << "liblzo2 restored different bytes";
  // Both compressors follow the same algorithm, so liblzo2's own compressor is expected to give
  // the very same bytes.
  EXPECT_TRUE(block == test_support::lzoReferenceCompress(input))
      << "liblzo2 compresses differently";

  const Bytes segments = lzoSegments(input);
  EXPECT_LE(segments.size(), lzoSegmentsMaxSize(input.size()));
  const auto joined = test_support::lzoDecompressSegments(segments);
  ASSERT_TRUE(joined.has_value()) << "liblzo2 refused the segment stream";
  EXPECT_TRUE(*joined == input) << "the segments restored different bytes";
}

TEST(Lzo1x1, EmptyAndTinyInputsAreOneLiteralRun) {
  EXPECT_THAT(lzo1x1({}), ElementsAre(0x11, 0x00, 0x00));
  const Bytes abc{0x41, 0x42, 0x43};
  EXPECT_THAT(lzo1x1(abc), ElementsAre(0x14, 0x41, 0x42, 0x43, 0x11, 0x00, 0x00));

  // Up to 31 bytes the compressor does not even look for matches, repeated bytes or not.
  for (std::size_t n = 21; n <= 31; ++n) {
    for (const Bytes& input : {randomBytes(n, 7), Bytes(n, 0xAA)}) {
      Bytes expected{static_cast<std::uint8_t>(17 + n)};
      expected.insert(expected.end(), input.begin(), input.end());
      expected.insert(expected.end(), {0x11, 0x00, 0x00});
      EXPECT_EQ(lzo1x1(input), expected) << n << " bytes";
    }
  }
  // From 32 bytes on it does, and repeated bytes shrink.
  EXPECT_LT(lzo1x1(Bytes(32, 0xAA)).size(), 32u + 4u);
}

TEST(Lzo1x1, IdenticalBytesBecomeOneLongMatch) {
  const Bytes input(4096, 0x5A);
  const Bytes block = lzo1x1(input);
  ASSERT_EQ(block.size(), 44u);
  // The first five bytes as literals, then a match at distance 5 over all but the last 15
  // bytes: length 4076 as 0x20, fifteen zeros and 218, and the distance bytes.
  EXPECT_THAT(Bytes(block.begin(), block.begin() + 7),
              ElementsAre(0x02, 0x5A, 0x5A, 0x5A, 0x5A, 0x5A, 0x20));
  EXPECT_EQ(Bytes(block.begin() + 7, block.begin() + 22), Bytes(15, 0x00));
  EXPECT_THAT(Bytes(block.begin() + 22, block.begin() + 26), ElementsAre(218, 0x10, 0x00, 0x0C));
  EXPECT_EQ(Bytes(block.begin() + 26, block.begin() + 41), Bytes(15, 0x5A));
  EXPECT_THAT(Bytes(block.begin() + 41, block.end()), ElementsAre(0x11, 0x00, 0x00));
  expectRoundTrip(input, "4096 identical bytes");
}

TEST(LzoSegments, SlicesOf4096BytesEachWithItsLength) {
  EXPECT_THAT(lzoSegments({}), ElementsAre(0x00, 0x00, 0x00, 0x00));

  const Bytes input = wordyBytes(4097, 3);
  const Bytes stream = lzoSegments(input);
  const Bytes first = lzo1x1(std::span(input).first(4096));
  ASSERT_LT(first.size(), 65536u);
  Bytes expected{static_cast<std::uint8_t>(first.size() & 0xFF),
                 static_cast<std::uint8_t>(first.size() >> 8), 0x00, 0x00};
  expected.insert(expected.end(), first.begin(), first.end());
  expected.insert(expected.end(), {0x05, 0x00, 0x00, 0x00, 0x12, input.back(), 0x11, 0x00, 0x00});
  expected.insert(expected.end(), {0x00, 0x00, 0x00, 0x00});
  EXPECT_EQ(stream, expected);
}

TEST(Lzo1x1, LibLzoRestoresEverySmallSize) {
  for (std::size_t n = 0; n <= 300; ++n) {
    expectRoundTrip(randomBytes(n, static_cast<std::uint32_t>(n)), "random");
    expectRoundTrip(wordyBytes(n, static_cast<std::uint32_t>(n)), "words");
    expectRoundTrip(Bytes(n, 0x00), "zeros");
  }
}

TEST(Lzo1x1, LibLzoRestoresSizesAroundSegmentAndChunkBounds) {
  for (const std::size_t centre : {4096u, 49152u, 98304u}) {
    for (std::size_t n = centre - 21; n <= centre + 21; ++n) {
      expectRoundTrip(wordyBytes(n, static_cast<std::uint32_t>(n)), "words");
      expectRoundTrip(Bytes(n, 0xFF), "0xFF");
    }
    expectRoundTrip(randomBytes(centre, 11), "random");
    expectRoundTrip(randomBytes(centre + 1, 12), "random");
  }
}

TEST(Lzo1x1, LibLzoRestoresMatchesAtEveryDistanceKind) {
  // Distances around the limits of the short (2048), middle (16384) and far matches, and far
  // matches whose distance needs the extra high bit (beyond 32768).
  for (const std::size_t period :
       {1u,    2u,     3u,     4u,     5u,     7u,     8u,     9u,     2047u,  2048u, 2049u,
        2050u, 16383u, 16384u, 16385u, 16386u, 30000u, 32768u, 32769u, 40000u, 49151u}) {
    expectRoundTrip(periodicBytes(period, 2 * period + 5000, 21),
                    "period " + std::to_string(period));
  }
}

TEST(Lzo1x1, LibLzoRestoresRunsAndRasters) {
  for (const std::size_t run : {33u, 34u, 288u, 289u, 543u, 544u, 70000u, 200000u}) {
    Bytes input = randomBytes(40, 5);
    input.insert(input.end(), run, 0x00);
    const Bytes tail = randomBytes(40, 6);
    input.insert(input.end(), tail.begin(), tail.end());
    expectRoundTrip(input, "run of " + std::to_string(run));
  }
  expectRoundTrip(Bytes(120000, 0xFF), "blank raster");
  expectRoundTrip(randomBytes(1 << 20, 9), "random megabyte");
  expectRoundTrip(wordyBytes(300000, 10), "words");
  for (const auto& [w, h, seed] :
       {std::tuple{800, 1200, 1u}, std::tuple{816, 1200, 2u}, std::tuple{813, 1219, 3u},
        std::tuple{400, 240, 4u}, std::tuple{864, 8000, 5u}}) {
    expectRoundTrip(packRaster(test_support::sampleLabel(w, h, seed)),
                    "label " + std::to_string(w) + " x " + std::to_string(h));
  }
}

}  // namespace
}  // namespace pellora
