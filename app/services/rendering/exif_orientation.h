#pragma once

#include <QImage>
#include <cstdint>
#include <span>

namespace pellora {

// The orientation tag (274) of the primary image directory of a TIFF-structured EXIF block:
// 1..8, or 0 when the block, the directory or the tag is missing or malformed. Every offset is
// checked against the block's size.
int tiffOrientation(std::span<const std::uint8_t> exif);

// The EXIF orientation of a PNG file, read from its eXIf chunk (whose CRC must match, as for any
// ancillary chunk); 0 when there is none.
int pngOrientation(std::span<const std::uint8_t> file);

// The picture as it is meant to be seen for EXIF orientation 2..8 (mirrored, turned or both, as
// EXIF defines them); any other value returns the picture unchanged.
QImage orientUpright(const QImage& picture, int orientation);

}  // namespace pellora
