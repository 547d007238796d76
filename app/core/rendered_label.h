#pragma once

#include <cstdint>
#include <vector>

#include "app/core/mono_bitmap.h"

namespace pellora {

// One converted label: the dots to print and a PNG file of the same dots for the screen (an
// 8-bit greyscale picture, 0 where a dot prints and 255 where it does not).
struct RenderedLabel {
  MonoBitmap bitmap;
  std::vector<std::uint8_t> preview;

  bool operator==(const RenderedLabel&) const = default;
};

}  // namespace pellora
