#pragma once

#include <cstdint>
#include <span>

namespace pellora {

// What a walk over a JPEG file's markers found, without decoding anything.
struct JpegStructure {
  // The file has a frame header, at least one scan and ends in an end-of-image marker (more
  // bytes may follow it); a file cut short anywhere lacks the marker.
  bool complete = false;
  // Number of scans (progressive files have several).
  int scans = 0;
  // The TIFF-structured EXIF block of the first APP1 segment marked "Exif", empty when none.
  std::span<const std::uint8_t> exif;
};

// Walks the segments of a JPEG file (which must begin with the start-of-image marker), skipping
// the entropy-coded data of each scan, until the end-of-image marker or the end of the bytes.
// Every length is checked against the bytes present.
JpegStructure readJpegStructure(std::span<const std::uint8_t> file);

}  // namespace pellora
