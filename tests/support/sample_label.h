#pragma once

// A deterministic stand-in for a rendered shipping label, for tests and benchmarks: a frame,
// divider lines, lines of glyph-like text, a barcode, a square matrix code and a dithered grey
// picture, drawn on white. Its packed raster compresses about as well as a real label's.

#include <algorithm>
#include <cstdint>
#include <random>
#include <utility>
#include <vector>

#include "app/core/mono_bitmap.h"

namespace pellora::test_support {

class SampleLabelCanvas {
 public:
  SampleLabelCanvas(int width, int height)
      : width_(width),
        height_(height),
        pixels_(static_cast<std::size_t>(width) * static_cast<std::size_t>(height), 255) {}

  void fill(int x, int y, int w, int h, std::uint8_t value = 0) {
    for (int yy = std::max(y, 0); yy < std::min(y + h, height_); ++yy) {
      for (int xx = std::max(x, 0); xx < std::min(x + w, width_); ++xx) {
        pixels_[static_cast<std::size_t>(yy) * static_cast<std::size_t>(width_) +
                static_cast<std::size_t>(xx)] = value;
      }
    }
  }

  MonoBitmap finish() && { return MonoBitmap(width_, height_, std::move(pixels_)); }

 private:
  int width_;
  int height_;
  std::vector<std::uint8_t> pixels_;
};

inline MonoBitmap sampleLabel(int width = 800, int height = 1200, std::uint32_t seed = 1) {
  std::mt19937 random(seed);
  const auto below = [&random](int n) {
    return static_cast<int>(random() % static_cast<unsigned>(n));
  };
  SampleLabelCanvas canvas(width, height);

  // Frame and dividers.
  canvas.fill(8, 8, width - 16, 4);
  canvas.fill(8, height - 12, width - 16, 4);
  canvas.fill(8, 8, 4, height - 16);
  canvas.fill(width - 12, 8, 4, height - 16);
  for (int y = height / 4; y < height; y += height / 4) canvas.fill(8, y, width - 16, 3);

  // Text: words of 16 × 24 glyph cells made of a few strokes each.
  const auto textLine = [&](int y, int cellWidth, int cellHeight, int firstX, int endX) {
    int x = firstX;
    while (x + cellWidth < endX) {
      const int letters = 2 + below(8);
      for (int i = 0; i < letters && x + cellWidth < endX; ++i, x += cellWidth) {
        const int strokes = 2 + below(3);
        for (int s = 0; s < strokes; ++s) {
          if (below(2) == 0) {
            canvas.fill(x + 2 + below(cellWidth - 6), y, 3, cellHeight - below(cellHeight / 2));
          } else {
            canvas.fill(x + 2, y + below(cellHeight - 3), cellWidth - 4 - below(4), 3);
          }
        }
      }
      x += cellWidth;  // space
    }
  };
  for (int y = 30; y + 30 < height / 4; y += 34) textLine(y, 16, 24, 24, width - 24);
  for (int y = height / 4 + 20; y + 60 < height / 2; y += 64) textLine(y, 36, 54, 24, width - 24);

  // Barcode.
  const int barTop = height / 2 + 30;
  const int barHeight = std::max(1, height / 6);
  for (int x = 60; x < width - 60;) {
    const int bar = 2 + 2 * below(4);
    canvas.fill(x, barTop, bar, barHeight);
    x += bar + 2 + 2 * below(4);
  }
  textLine(barTop + barHeight + 10, 16, 24, 200, width - 200);

  // Square matrix code: 29 × 29 modules of 8 dots, with its three finder squares.
  const int codeTop = 3 * height / 4 + 20;
  const int codeLeft = 40;
  for (int my = 0; my < 29; ++my) {
    for (int mx = 0; mx < 29; ++mx) {
      if (below(2) == 0) canvas.fill(codeLeft + mx * 8, codeTop + my * 8, 8, 8);
    }
  }
  for (const auto& [fx, fy] : {std::pair{0, 0}, std::pair{22, 0}, std::pair{0, 22}}) {
    canvas.fill(codeLeft + fx * 8, codeTop + fy * 8, 56, 56);
    canvas.fill(codeLeft + fx * 8 + 8, codeTop + fy * 8 + 8, 40, 40, 255);
    canvas.fill(codeLeft + fx * 8 + 16, codeTop + fy * 8 + 16, 24, 24);
  }

  // A grey picture, dithered: a smooth gradient with noise, thresholded.
  const int picLeft = codeLeft + 29 * 8 + 40;
  for (int y = codeTop; y < std::min(codeTop + 232, height - 20); ++y) {
    for (int x = picLeft; x < width - 30; ++x) {
      const int level = (x - picLeft) * 255 / std::max(1, width - 30 - picLeft);
      if (below(256) > level) canvas.fill(x, y, 1, 1, 0);
    }
  }
  return std::move(canvas).finish();
}

}  // namespace pellora::test_support
