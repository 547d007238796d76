#include "app/services/rendering/jpeg_structure.h"

#include <algorithm>
#include <array>
#include <cstring>

namespace pellora {

namespace {

constexpr std::uint8_t kMarkerStart = 0xFF;
constexpr std::uint8_t kStartOfImage = 0xD8;
constexpr std::uint8_t kEndOfImage = 0xD9;
constexpr std::uint8_t kStartOfScan = 0xDA;
constexpr std::uint8_t kApp1 = 0xE1;
constexpr std::array<std::uint8_t, 6> kExifHeader{'E', 'x', 'i', 'f', 0, 0};

// SOF0..SOF15 except DHT (C4), JPG (C8) and DAC (CC).
bool isFrameHeader(std::uint8_t marker) {
  return marker >= 0xC0 && marker <= 0xCF && marker != 0xC4 && marker != 0xC8 && marker != 0xCC;
}

// Markers without a length: TEM and the restart markers RST0..RST7.
bool standsAlone(std::uint8_t marker) {
  return marker == 0x01 || (marker >= 0xD0 && marker <= 0xD7);
}

// Position of the next marker after entropy-coded data starting at `pos`: a 0xFF that is not a
// stuffed byte (FF 00), a restart marker or a fill byte. Returns the size when there is none.
std::size_t nextMarker(std::span<const std::uint8_t> file, std::size_t pos) {
  const std::size_t size = file.size();
  while (pos < size) {
    const void* found = std::memchr(file.data() + pos, kMarkerStart, size - pos);
    if (found == nullptr) return size;
    pos = static_cast<std::size_t>(static_cast<const std::uint8_t*>(found) - file.data());
    if (pos + 1 >= size) return size;
    const std::uint8_t next = file[pos + 1];
    if (next == 0x00 || (next >= 0xD0 && next <= 0xD7)) {
      pos += 2;
    } else if (next == kMarkerStart) {
      pos += 1;
    } else {
      return pos;
    }
  }
  return size;
}

}  // namespace

JpegStructure readJpegStructure(std::span<const std::uint8_t> file) {
  JpegStructure result;
  const std::size_t size = file.size();
  if (size < 2 || file[0] != kMarkerStart || file[1] != kStartOfImage) return result;
  bool frame = false;
  std::size_t pos = 2;
  while (pos < size) {
    // Bytes between segments are not allowed, but decoders skip them; do the same.
    if (file[pos] != kMarkerStart) {
      pos = nextMarker(file, pos);
      continue;
    }
    while (pos < size && file[pos] == kMarkerStart) ++pos;  // fill bytes
    if (pos >= size) break;
    const std::uint8_t marker = file[pos++];
    if (marker == kEndOfImage) {
      result.complete = frame && result.scans > 0;
      return result;
    }
    if (marker == kStartOfImage) return result;
    if (standsAlone(marker)) continue;
    if (size - pos < 2) return result;
    const std::size_t length = (std::size_t{file[pos]} << 8) | file[pos + 1];
    if (length < 2 || length > size - pos) return result;
    const std::span<const std::uint8_t> payload = file.subspan(pos + 2, length - 2);
    pos += length;
    if (isFrameHeader(marker)) frame = true;
    if (marker == kApp1 && result.exif.empty() && payload.size() > kExifHeader.size() &&
        std::equal(kExifHeader.begin(), kExifHeader.end(), payload.begin())) {
      result.exif = payload.subspan(kExifHeader.size());
    }
    if (marker == kStartOfScan) {
      ++result.scans;
      pos = nextMarker(file, pos);
    }
  }
  return result;
}

}  // namespace pellora
