#pragma once

#include <cstdint>
#include <vector>

#include "app/core/mono_bitmap.h"

namespace pellora {

// The preview of a label: a complete PNG file of an 8-bit greyscale picture of the bitmap's
// size, 0 (black) where a dot prints and 255 (white) where it does not.
std::vector<std::uint8_t> encodePreviewPng(const MonoBitmap& bitmap);

}  // namespace pellora
