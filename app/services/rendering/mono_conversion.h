#pragma once

#include <QImage>
#include <cstdint>
#include <span>
#include <vector>

#include "app/core/mono_bitmap.h"
#include "app/core/print_settings.h"
#include "app/core/rendered_label.h"
#include "app/core/stated_number.h"

namespace pellora {

// The printer resolution everywhere: 8 dots per millimetre (203.2 dots per inch).
inline constexpr int kDotsPerMillimetre = 8;
// The largest picture or PDF page accepted, in pixels (width × height).
inline constexpr std::int64_t kMaxPixels = 16'000'000;

inline constexpr const char* kCannotOpenImage = "Cannot open this image. Try a PNG, JPEG or PDF.";
inline constexpr const char* kImageTooLarge =
    "This image is too large. Resize it to 16 megapixels or fewer.";
static_assert(statesNumber(kImageTooLarge, kMaxPixels / 1'000'000));

// What the conversion needs to know about the label. Taken from PrintSettings; a plain record so
// that label sizes outside the four offered ones can be converted too.
struct MonoOptions {
  double labelWidthMm = 100.0;
  double labelHeightMm = 150.0;
  // Widest bitmap the printer model prints, in dots.
  int printDots = 864;
  // Crop the picture's white margins before fitting it.
  bool trim = true;
  // Error-diffusion dot patterns instead of a plain threshold.
  bool dither = false;

  static MonoOptions of(const PrintSettings& settings);
};

// Where the picture goes on the label: sizes in dots, decided from the picture's size before
// and after trimming.
struct LabelLayout {
  int labelWidth = 0;   // dots across the print head
  int labelHeight = 0;  // dots along the feed
  bool turn = false;    // turn the trimmed picture 90° clockwise first
  int width = 0;        // the picture after trimming and turning
  int height = 0;
  int fittedWidth = 0;  // the picture resized to fit the label, aspect ratio kept
  int fittedHeight = 0;
  int left = 0;  // offset of the fitted picture on the label; an odd leftover dot goes
  int top = 0;   // to the right or bottom margin

  bool operator==(const LabelLayout&) const = default;
};

// Lays out a picture of sourceWidth × sourceHeight pixels, trimmed to trimmedWidth ×
// trimmedHeight, on the label. Throws std::invalid_argument("Invalid label bitmap") when the
// label is not 1..MonoBitmap::kMaxWidth dots wide and 1..MonoBitmap::kMaxHeight dots high.
LabelLayout layoutLabel(int sourceWidth, int sourceHeight, int trimmedWidth, int trimmedHeight,
                        const MonoOptions& options);

// Luminance of an 8-bit colour: (0.299 R + 0.587 G) + 0.114 B in double precision, summed in
// that order, so every caller gets bit-identical values.
double luminance(int red, int green, int blue);

// The black-and-white step over a grey buffer of width × height values in raster order: a cell
// prints (0) when its value is at most the threshold (127 with dithering, 155 without) and is
// blank (255) otherwise; with dithering each cell's error is spread 7/16 right, 3/16 below left,
// 5/16 below and 1/16 below right, in raster order.
std::vector<std::uint8_t> blackAndWhite(std::span<const double> grey, int width, int height,
                                        bool dither);

// Converts a decoded, upright picture into the label's dots: flattens it onto white, trims
// white margins, turns it to the label's orientation, fits it with area averaging, centres it
// and reduces it to one bit per dot. Any QImage format is accepted; 32-bit ARGB (straight or
// premultiplied) and RGB32 are read in place. Throws PrintProblem for an empty picture or one
// over kMaxPixels pixels, std::invalid_argument for a label size that cannot be printed.
MonoBitmap convertToMono(const QImage& picture, const MonoOptions& options);

// convertToMono with its PNG preview: the whole conversion of an already decoded picture, as the
// PDF pages take it.
RenderedLabel renderPicture(const QImage& picture, const MonoOptions& options);
RenderedLabel renderPicture(const QImage& picture, const PrintSettings& settings);

}  // namespace pellora
