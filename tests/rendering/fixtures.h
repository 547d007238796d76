#pragma once

// Test pictures encoded by libpng, libjpeg and Qt's writers: every variant the decoder has to
// take, and EXIF blocks to tag them with.
#include <QImage>
#include <cstdint>
#include <span>
#include <vector>

namespace pellora::fixtures {

using Bytes = std::vector<std::uint8_t>;

std::span<const std::uint8_t> view(const Bytes& bytes);

// Through QImageWriter ("png", "jpeg", …).
Bytes encodeWithQt(const QImage& picture, const char* format, int quality = -1,
                   bool progressive = false);

enum class PngColour { grey, greyAlpha, rgb, rgba, palette };

struct PngOptions {
  PngColour colour = PngColour::rgba;
  int bitDepth = 8;  // 8 or 16 (16-bit samples are the 8-bit ones × 257)
  bool interlaced = false;
  Bytes exif;  // written as an eXIf chunk when not empty
};

// Through libpng. Grey colours take the picture's red channel; a palette holds every distinct
// colour of the picture (at most 256) with its alpha.
Bytes encodePng(const QImage& picture, const PngOptions& options);

enum class JpegColour { rgb, grey, cmyk };

struct JpegOptions {
  JpegColour colour = JpegColour::rgb;
  bool progressive = false;
  int quality = 95;
  Bytes exif;  // a TIFF block, written as an APP1 "Exif" segment when not empty
};

inline JpegOptions progressiveJpeg() {
  JpegOptions options;
  options.progressive = true;
  return options;
}

inline PngOptions rgbPng() {
  PngOptions options;
  options.colour = PngColour::rgb;
  return options;
}

// Through libjpeg. CMYK is written inverted, as Adobe applications do (255 = no ink), from the
// picture's RGB: C = R, M = G, Y = B, K = 255.
Bytes encodeJpeg(const QImage& picture, const JpegOptions& options);

// A TIFF block whose primary directory holds one entry, the orientation tag with `value`.
Bytes exifBlock(int value, bool bigEndian = false);

}  // namespace pellora::fixtures
