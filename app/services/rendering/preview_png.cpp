#include "app/services/rendering/preview_png.h"

#include <zlib.h>

#include <array>
#include <cstring>
#include <stdexcept>
#include <string_view>

// A minimal PNG writer for the one kind of picture the previews are: 8-bit greyscale, no
// interlacing, every row unfiltered. Written here rather than through QImageWriter because the
// previews hold only two values in long runs, which zlib's run-length strategy compresses about
// as well as its full search at a fraction of the time (Qt's writer takes longer than the whole
// conversion of a page).

namespace pellora {

namespace {

void putBigEndian32(std::vector<std::uint8_t>& out, std::uint32_t value) {
  out.push_back(static_cast<std::uint8_t>(value >> 24));
  out.push_back(static_cast<std::uint8_t>(value >> 16));
  out.push_back(static_cast<std::uint8_t>(value >> 8));
  out.push_back(static_cast<std::uint8_t>(value));
}

// Appends one chunk: length, type, data, and the CRC of type and data.
void putChunk(std::vector<std::uint8_t>& out, std::string_view type, const std::uint8_t* data,
              std::size_t size) {
  putBigEndian32(out, static_cast<std::uint32_t>(size));
  const std::size_t typeAt = out.size();
  out.insert(out.end(), type.begin(), type.end());
  if (size > 0) out.insert(out.end(), data, data + size);
  const uLong crc = crc32(0L, out.data() + typeAt, static_cast<uInt>(size + 4));
  putBigEndian32(out, static_cast<std::uint32_t>(crc));
}

}  // namespace

std::vector<std::uint8_t> encodePreviewPng(const MonoBitmap& bitmap) {
  const auto width = static_cast<std::size_t>(bitmap.width());
  const auto height = static_cast<std::size_t>(bitmap.height());

  // Each row is preceded by its filter type, 0 (none).
  std::vector<std::uint8_t> raw((width + 1) * height);
  const std::uint8_t* dots = bitmap.pixels().data();
  for (std::size_t y = 0; y < height; ++y) {
    std::uint8_t* row = raw.data() + y * (width + 1);
    row[0] = 0;
    std::memcpy(row + 1, dots + y * width, width);
  }

  z_stream stream{};
  if (deflateInit2(&stream, 1, Z_DEFLATED, 15, 8, Z_RLE) != Z_OK) {
    throw std::runtime_error("cannot start the PNG compressor");
  }
  std::vector<std::uint8_t> compressed(deflateBound(&stream, static_cast<uLong>(raw.size())));
  stream.next_in = raw.data();
  stream.avail_in = static_cast<uInt>(raw.size());
  stream.next_out = compressed.data();
  stream.avail_out = static_cast<uInt>(compressed.size());
  const int result = deflate(&stream, Z_FINISH);
  const std::size_t compressedSize = stream.total_out;
  deflateEnd(&stream);
  if (result != Z_STREAM_END) throw std::runtime_error("cannot compress the PNG preview");

  std::vector<std::uint8_t> png;
  png.reserve(compressedSize + 64);
  static constexpr std::array<std::uint8_t, 8> kSignature{0x89, 'P', 'N', 'G', 0x0D, 0x0A,
                                                          0x1A, 0x0A};
  png.insert(png.end(), kSignature.begin(), kSignature.end());

  std::vector<std::uint8_t> header;
  putBigEndian32(header, static_cast<std::uint32_t>(width));
  putBigEndian32(header, static_cast<std::uint32_t>(height));
  // Bit depth 8, colour type 0 (greyscale), deflate, adaptive filtering, no interlacing.
  header.insert(header.end(), {8, 0, 0, 0, 0});
  putChunk(png, "IHDR", header.data(), header.size());
  putChunk(png, "IDAT", compressed.data(), compressedSize);
  putChunk(png, "IEND", nullptr, 0);
  return png;
}

}  // namespace pellora
