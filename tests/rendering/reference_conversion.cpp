/*
 * Carries one whole picture through a chain of steps that ends in a label-sized bitmap of black
 * and white dots. convert drives the chain: it flattens the image onto white, trims it, turns it,
 * scales it by averaging, centres it on a white label and compares each brightness with a
 * threshold. Each step replaces the picture with a new one, so the next step sees the size the
 * last one left. The order matters, since trimming changes the shape that is fitted to the label.
 * Nothing is kept between calls.
 */
#include "tests/rendering/reference_conversion.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <vector>

namespace pellora::reference {

namespace {

struct Rgb {
  int r = 255;
  int g = 255;
  int b = 255;
};

// A picture as rows of pixels: at(x, y).
struct Picture {
  int width = 0;
  int height = 0;
  std::vector<Rgb> pixels;
  // Row by row with no range check, so x must lie below width and y below height. In a picture 10
  // wide, (3, 2) is index 23.
  Rgb& at(int x, int y) { return pixels[static_cast<std::size_t>(y * width + x)]; }
  Rgb at(int x, int y) const { return pixels[static_cast<std::size_t>(y * width + x)]; }
};

// The weights add up to 1, so the result stays within 0 to 255. The order of the additions is
// fixed because another could round the last bit differently and flip a dot at a threshold.
double luminanceOf(Rgb p) {
  return (0.299 * p.r + 0.587 * p.g) + 0.114 * p.b;
}

// Source over opaque white: c·a/255 + 255·(255 − a)/255 rounded to nearest for straight alpha;
// for premultiplied alpha the colour already is c·a/255, so c + 255 − a.
Picture flatten(const QImage& input) {
  const bool premultiplied = input.pixelFormat().premultiplied() == QPixelFormat::Premultiplied;
  // Premultiplied input stays premultiplied, which avoids rounding its colours once more. Both
  // formats hold 32 bits per pixel, as the QRgb reads below need.
  const QImage image = input.convertToFormat(premultiplied ? QImage::Format_ARGB32_Premultiplied
                                                           : QImage::Format_ARGB32);
  Picture out{image.width(), image.height(), {}};
  out.pixels.resize(static_cast<std::size_t>(out.width * out.height));
  for (int y = 0; y < out.height; ++y) {
    for (int x = 0; x < out.width; ++x) {
      const QRgb p = reinterpret_cast<const QRgb*>(image.constScanLine(y))[x];
      const int a = qAlpha(p);
      const auto blend = [&](int c) {
        if (premultiplied) return std::min(255, c + 255 - a);
        // For c = 100 and a = 128 this is (12800 + 32385) / 255 = 177.2, so 177.
        const double exact = (c * a + 255.0 * (255 - a)) / 255.0;
        return static_cast<int>(std::floor(exact + 0.5));
      };
      out.at(x, y) = {blend(qRed(p)), blend(qGreen(p)), blend(qBlue(p))};
    }
  }
  return out;
}

Picture crop(const Picture& p, int left, int top, int width, int height) {
  Picture out{width, height, {}};
  out.pixels.resize(static_cast<std::size_t>(width * height));
  for (int y = 0; y < height; ++y) {
    for (int x = 0; x < width; ++x) out.at(x, y) = p.at(left + x, top + y);
  }
  return out;
}

// Result (x, y) is the pixel at column y, row H − 1 − x.
Picture turnClockwise(const Picture& p) {
  Picture out{p.height, p.width, {}};
  out.pixels.resize(p.pixels.size());
  for (int y = 0; y < out.height; ++y) {
    for (int x = 0; x < out.width; ++x) out.at(x, y) = p.at(y, p.height - 1 - x);
  }
  return out;
}

// Each result pixel is the mean of a block of source pixels, with bounds rounded down so that
// neighbouring blocks meet without gaps when shrinking: 5 columns to 2 gives columns 0–1 and 2–4.
// When enlarging, an empty block is widened to one pixel: 2 columns to 3 gives columns 0, 0 and 1.
Picture areaAverage(const Picture& p, int newWidth, int newHeight) {
  Picture out{newWidth, newHeight, {}};
  out.pixels.resize(static_cast<std::size_t>(newWidth * newHeight));
  for (int y = 0; y < newHeight; ++y) {
    const auto y0 = static_cast<int>(std::int64_t{y} * p.height / newHeight);
    auto y1 = static_cast<int>(std::int64_t{y + 1} * p.height / newHeight);
    if (y1 == y0) y1 = y0 + 1;
    for (int x = 0; x < newWidth; ++x) {
      const auto x0 = static_cast<int>(std::int64_t{x} * p.width / newWidth);
      auto x1 = static_cast<int>(std::int64_t{x + 1} * p.width / newWidth);
      if (x1 == x0) x1 = x0 + 1;
      std::int64_t r = 0, g = 0, b = 0;
      for (int sy = y0; sy < y1; ++sy) {
        for (int sx = x0; sx < x1; ++sx) {
          r += p.at(sx, sy).r;
          g += p.at(sx, sy).g;
          b += p.at(sx, sy).b;
        }
      }
      const std::int64_t n = std::int64_t{x1 - x0} * (y1 - y0);
      out.at(x, y) = {static_cast<int>(r / n), static_cast<int>(g / n), static_cast<int>(b / n)};
    }
  }
  return out;
}

}  // namespace

MonoBitmap convert(const QImage& input, const MonoOptions& options) {
  // Flatten; note the source's shape.
  Picture picture = flatten(input);
  const int w0 = picture.width;
  const int h0 = picture.height;
  const bool wideSource = w0 > options.printDots + 16;

  // Trim.
  if (options.trim) {
    // The bounds start inside out, so the first dark pixel sets all four. If maxX is still -1
    // afterwards, nothing was dark and the picture stays whole.
    int minX = w0, minY = h0, maxX = -1, maxY = -1;
    for (int y = 0; y < h0; ++y) {
      for (int x = 0; x < w0; ++x) {
        if (luminanceOf(picture.at(x, y)) < 235) {
          minX = std::min(minX, x);
          minY = std::min(minY, y);
          maxX = std::max(maxX, x);
          maxY = std::max(maxY, y);
        }
      }
    }
    if (maxX >= 0) {
      const int left = std::max(0, minX - 2);
      const int top = std::max(0, minY - 2);
      const int right = std::min(w0 - 1, maxX + 2);
      const int bottom = std::min(h0 - 1, maxY + 2);
      picture = crop(picture, left, top, right - left + 1, bottom - top + 1);
    }
  }
  const int w1 = picture.width;
  const int h1 = picture.height;

  // Label size in dots.
  const int labelW =
      std::min(static_cast<int>(std::round(options.labelWidthMm * 8)), options.printDots);
  const int labelH = static_cast<int>(std::round(options.labelHeightMm * 8));
  const bool labelLandscape = labelW > labelH;

  // Turn.
  if (labelW != labelH) {
    // A wide source is judged by its trimmed shape, others by their shape before trimming. A
    // square picture counts as upright, so a landscape label turns it.
    const bool landscape = wideSource ? w1 > h1 : w0 > h0;
    if (landscape != labelLandscape) picture = turnClockwise(picture);
  }

  // Fit.
  const double scale = std::min(static_cast<double>(labelW) / picture.width,
                                static_cast<double>(labelH) / picture.height);
  const int newW = std::max(1, static_cast<int>(std::round(picture.width * scale)));
  const int newH = std::max(1, static_cast<int>(std::round(picture.height * scale)));
  picture = areaAverage(picture, newW, newH);

  // Place.
  std::vector<double> grey(static_cast<std::size_t>(labelW * labelH), 255.0);
  // An odd dot left over goes to the right or the bottom: 101 − 50 leaves 25 before and 26 after.
  const int left = (labelW - newW) / 2;
  const int top = (labelH - newH) / 2;
  for (int y = 0; y < newH; ++y) {
    for (int x = 0; x < newW; ++x) {
      grey[static_cast<std::size_t>((top + y) * labelW + left + x)] = luminanceOf(picture.at(x, y));
    }
  }

  // Black and white.
  const double threshold = options.dither ? 127 : 155;
  std::vector<std::uint8_t> dots(grey.size());
  for (int y = 0; y < labelH; ++y) {
    for (int x = 0; x < labelW; ++x) {
      const auto i = static_cast<std::size_t>(y * labelW + x);
      const double v = grey[i];
      dots[i] = v > threshold ? 255 : 0;
      if (!options.dither) continue;
      // Floyd–Steinberg dithering: the error goes to neighbours not yet visited, so the scan must
      // run left to right and top to bottom. A grey of 100 becomes 0 and passes on 43.75 to the
      // right, then 18.75, 31.25 and 6.25 below. Shares that would fall outside the label are
      // dropped.
      const double e = v - dots[i];
      if (x + 1 < labelW) grey[i + 1] += e * 7 / 16;
      if (y + 1 < labelH) {
        const auto below = i + static_cast<std::size_t>(labelW);
        if (x > 0) grey[below - 1] += e * 3 / 16;
        grey[below] += e * 5 / 16;
        if (x + 1 < labelW) grey[below + 1] += e * 1 / 16;
      }
    }
  }
  return MonoBitmap(labelW, labelH, std::move(dots));
}

}  // namespace pellora::reference
