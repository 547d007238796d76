#pragma once

#include <QImage>
#include <cstdint>
#include <span>

#include "app/services/rendering/mono_conversion.h"

namespace pellora {

// A JPEG with more scans than this is refused: every scan is a pass over the whole picture, and
// encoders write about ten.
inline constexpr int kMaxJpegScans = 100;

// Decodes a PNG or JPEG file, recognised by its content, and stands it upright by its EXIF
// orientation. The picture's size is read from the header first: more than maxPixels is refused
// before any pixel is decoded (so a small file cannot claim a huge picture), and checked again
// after decoding. A JPEG is walked before decoding and refused when it is cut short.
//
// Throws PrintProblem "Cannot open this image. Try a PNG, JPEG or PDF." for anything that does
// not decode completely, and "This image is too large. …" above the limit.
QImage decodePicture(std::span<const std::uint8_t> bytes, std::int64_t maxPixels = kMaxPixels);

}  // namespace pellora
