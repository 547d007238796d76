#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "app/core/mono_bitmap.h"
#include "app/core/print_settings.h"

namespace pellora {

// One bitmap as the printers take it: rows of ceil(width / 8) bytes, top row first, the leftmost
// dot of each byte in its most significant bit. A 0 bit prints, a 1 bit is blank, and the bits
// past the width at the end of a row are blank.
std::vector<std::uint8_t> packRaster(const MonoBitmap& bitmap);

// Packs into `out`, which must hold exactly ceil(width / 8) × height bytes.
void packRasterInto(const MonoBitmap& bitmap, std::span<std::uint8_t> out);

// The complete bytes of one print job for `bitmap`: a command header, the packed dots and the
// print command. Classic models take the compressed dialect, the dots as one LZO1X-1 block or,
// when `segmented`, as 4096-byte segments; the Low Energy model takes the plain dialect and
// ignores `segmented`. Throws std::invalid_argument("Invalid print settings") when the bitmap
// is wider than the model prints, the density is outside 1..15, the speed outside 1..6 or the
// gap outside 0..10 mm, before anything is built.
std::vector<std::uint8_t> encodeLabel(const MonoBitmap& bitmap, const PrintSettings& settings,
                                      bool segmented = false);

// A measurement for the plain dialect: a whole number as such ("150"), anything else with
// exactly two decimals, rounded to the nearest hundredth with exact halves rounded away from
// zero ("152.375" gives "152.38"). Exposed for its tests; the encoder is its only user.
std::string _num(double x);

}  // namespace pellora
