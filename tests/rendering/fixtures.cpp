/*
 * Encodes a QImage into PNG or JPEG bytes in memory, through Qt's writer or directly through
 * libpng and libjpeg where a test needs control over the colour type, bit depth or metadata. The
 * direct encoders first convert the picture to a 32-bit format, so pixels can be read as QRgb, and
 * then lay out the samples themselves. Both C libraries report failure by a long jump back into
 * the encoder, which releases the library's state and throws std::runtime_error. exifBlock()
 * builds the bytes meant for the exif field of either encoder's options.
 */
#include "tests/rendering/fixtures.h"

#include <QBuffer>
#include <QImageWriter>
#include <csetjmp>
#include <cstdio>
#include <map>
#include <stdexcept>
// libjpeg's header needs FILE and size_t declared first.
#include <jpeglib.h>
#include <png.h>

namespace pellora::fixtures {

// The span does not own the bytes: the vector must outlive it and must not be resized meanwhile.
std::span<const std::uint8_t> view(const Bytes& bytes) {
  return {bytes.data(), bytes.size()};
}

Bytes encodeWithQt(const QImage& picture, const char* format, int quality, bool progressive) {
  QByteArray data;
  // The buffer writes straight into data, which is declared first so that it outlives the buffer.
  QBuffer buffer(&data);
  buffer.open(QIODevice::WriteOnly);
  QImageWriter writer(&buffer, format);
  // A quality of -1, the default in the header, leaves the choice to Qt.
  writer.setQuality(quality);
  writer.setProgressiveScanWrite(progressive);
  if (!writer.write(picture)) throw std::runtime_error("QImageWriter failed");
  return Bytes(data.begin(), data.end());
}

namespace {

// libpng calls this once for each piece of output; the pointer registered with png_set_write_fn()
// leads back to the vector that collects them.
void pngWrite(png_structp png, png_bytep data, png_size_t length) {
  auto* out = static_cast<Bytes*>(png_get_io_ptr(png));
  out->insert(out->end(), data, data + length);
}
// There is nothing to flush, but the function is needed: given a null pointer, libpng would fall
// back to its own flush, which takes the output pointer for a FILE.
void pngFlush(png_structp) {}

void putSample(std::vector<png_byte>& row, int value, int bitDepth) {
  if (bitDepth == 16) {
    // Multiplying by 257 repeats the byte, so 0 stays 0, 128 becomes 0x8080 and 255 becomes 65535,
    // the full 16-bit range. PNG stores the high byte first.
    const int wide = value * 257;
    row.push_back(static_cast<png_byte>(wide >> 8));
    row.push_back(static_cast<png_byte>(wide & 0xFF));
  } else {
    row.push_back(static_cast<png_byte>(value));
  }
}

}  // namespace

// libpng fixes the order of the steps: header, palette, transparency and EXIF are set before
// png_write_info() writes them, then come the rows, then the end.
Bytes encodePng(const QImage& picture, const PngOptions& options) {
  // This format keeps colour and alpha separate, not premultiplied, which is also how PNG stores
  // them.
  const QImage image = picture.convertToFormat(QImage::Format_ARGB32);
  Bytes out;
  png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
  png_infop info = png_create_info_struct(png);
  // With no error handler of our own, libpng jumps back here when a later call fails; setjmp()
  // then returns non-zero and the branch is taken.
  if (setjmp(png_jmpbuf(png))) {
    png_destroy_write_struct(&png, &info);
    throw std::runtime_error("libpng failed");
  }
  png_set_write_fn(png, &out, pngWrite, pngFlush);

  int colourType = PNG_COLOR_TYPE_RGBA;
  switch (options.colour) {
    case PngColour::grey:
      colourType = PNG_COLOR_TYPE_GRAY;
      break;
    case PngColour::greyAlpha:
      colourType = PNG_COLOR_TYPE_GRAY_ALPHA;
      break;
    case PngColour::rgb:
      colourType = PNG_COLOR_TYPE_RGB;
      break;
    case PngColour::rgba:
      colourType = PNG_COLOR_TYPE_RGBA;
      break;
    case PngColour::palette:
      colourType = PNG_COLOR_TYPE_PALETTE;
      break;
  }
  // PNG allows at most 8 bits for a palette index, so a bit depth of 16 in the options is ignored
  // for palettes.
  const int bitDepth = options.colour == PngColour::palette ? 8 : options.bitDepth;
  png_set_IHDR(png, info, static_cast<png_uint_32>(image.width()),
               static_cast<png_uint_32>(image.height()), bitDepth, colourType,
               options.interlaced ? PNG_INTERLACE_ADAM7 : PNG_INTERLACE_NONE,
               PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);

  // The key includes alpha, so the same colour at two opacities takes two entries. Indices follow
  // the order of first appearance, row by row, and palette and alphas grow in step.
  std::map<QRgb, int> indexOf;
  std::vector<png_color> palette;
  std::vector<png_byte> alphas;
  if (options.colour == PngColour::palette) {
    for (int y = 0; y < image.height(); ++y) {
      for (int x = 0; x < image.width(); ++x) {
        const QRgb c = image.pixel(x, y);
        if (indexOf.count(c) != 0) continue;
        // Known colours were skipped above, so a picture with exactly 256 colours passes and the
        // 257th throws.
        if (indexOf.size() == 256) throw std::runtime_error("more than 256 colours");
        // The size before the push is the index of the entry about to be added: 0 for the first
        // colour.
        indexOf[c] = static_cast<int>(palette.size());
        palette.push_back({static_cast<png_byte>(qRed(c)), static_cast<png_byte>(qGreen(c)),
                           static_cast<png_byte>(qBlue(c))});
        alphas.push_back(static_cast<png_byte>(qAlpha(c)));
      }
    }
    png_set_PLTE(png, info, palette.data(), static_cast<int>(palette.size()));
    png_set_tRNS(png, info, alphas.data(), static_cast<int>(alphas.size()), nullptr);
  }
  if (!options.exif.empty()) {
    // A copy, because libpng takes a pointer to non-const bytes and the options are const.
    Bytes exif = options.exif;
    png_set_eXIf_1(png, info, static_cast<png_uint_32>(exif.size()), exif.data());
  }
  png_write_info(png, info);

  // The whole picture is kept in memory because png_write_image() takes all rows at once; for an
  // interlaced file it goes over them several times.
  std::vector<std::vector<png_byte>> rows(static_cast<std::size_t>(image.height()));
  for (int y = 0; y < image.height(); ++y) {
    auto& row = rows[static_cast<std::size_t>(y)];
    for (int x = 0; x < image.width(); ++x) {
      const QRgb c = image.pixel(x, y);
      switch (options.colour) {
        case PngColour::grey:
          putSample(row, qRed(c), bitDepth);
          break;
        case PngColour::greyAlpha:
          putSample(row, qRed(c), bitDepth);
          putSample(row, qAlpha(c), bitDepth);
          break;
        case PngColour::rgb:
        case PngColour::rgba:
          putSample(row, qRed(c), bitDepth);
          putSample(row, qGreen(c), bitDepth);
          putSample(row, qBlue(c), bitDepth);
          if (options.colour == PngColour::rgba) putSample(row, qAlpha(c), bitDepth);
          break;
        case PngColour::palette:
          // Each colour is already in the map, since the palette was gathered from the same
          // converted image.
          row.push_back(static_cast<png_byte>(indexOf[c]));
          break;
      }
    }
  }
  // Collected only after all rows are filled, since appending to a row may move its storage.
  std::vector<png_bytep> pointers;
  for (auto& row : rows) pointers.push_back(row.data());
  png_write_image(png, pointers.data());
  png_write_end(png, nullptr);
  png_destroy_write_struct(&png, &info);
  return out;
}

namespace {

// The manager comes first, so the pointer libjpeg holds to it is also the address of the whole
// structure, and jpegFail() can cast it back to reach the jump buffer.
struct JpegError {
  jpeg_error_mgr manager;
  std::jmp_buf jump;
};

// libjpeg's standard handler would end the process, and a replacement must not return to the
// library, so it jumps to the setjmp() in encodeJpeg().
void jpegFail(j_common_ptr info) {
  auto* error = reinterpret_cast<JpegError*>(info->err);
  std::longjmp(error->jump, 1);
}

}  // namespace

Bytes encodeJpeg(const QImage& picture, const JpegOptions& options) {
  const QImage image = picture.convertToFormat(QImage::Format_RGB32);
  jpeg_compress_struct info{};
  JpegError error{};
  // Fills in all the standard handlers, so the replacement of error_exit has to come after it.
  info.err = jpeg_std_error(&error.manager);
  error.manager.error_exit = jpegFail;
  // Starting from null makes jpeg_mem_dest() allocate the memory with malloc; it belongs to this
  // function, which frees it on both ways out.
  unsigned char* buffer = nullptr;
  unsigned long size = 0;
  if (setjmp(error.jump)) {
    jpeg_destroy_compress(&info);
    std::free(buffer);
    throw std::runtime_error("libjpeg failed");
  }
  jpeg_create_compress(&info);
  jpeg_mem_dest(&info, &buffer, &size);
  info.image_width = static_cast<JDIMENSION>(image.width());
  info.image_height = static_cast<JDIMENSION>(image.height());
  switch (options.colour) {
    case JpegColour::rgb:
      info.input_components = 3;
      info.in_color_space = JCS_RGB;
      break;
    case JpegColour::grey:
      info.input_components = 1;
      info.in_color_space = JCS_GRAYSCALE;
      break;
    case JpegColour::cmyk:
      info.input_components = 4;
      info.in_color_space = JCS_CMYK;
      break;
  }
  // The defaults depend on the input colour space, so they follow the switch; quality and
  // progression come after, or the defaults would overwrite them.
  jpeg_set_defaults(&info);
  jpeg_set_quality(&info, options.quality, TRUE);
  if (options.progressive) jpeg_simple_progression(&info);
  jpeg_start_compress(&info, TRUE);
  // libjpeg accepts extra markers only between the start of compression and the first scan line.
  // The six bytes "Exif" and two zeros identify the segment, and the TIFF block follows them.
  if (!options.exif.empty()) {
    Bytes app1 = {'E', 'x', 'i', 'f', 0, 0};
    app1.insert(app1.end(), options.exif.begin(), options.exif.end());
    jpeg_write_marker(&info, JPEG_APP0 + 1, app1.data(), static_cast<unsigned>(app1.size()));
  }
  std::vector<JSAMPLE> row(static_cast<std::size_t>(image.width() * info.input_components));
  // jpeg_write_scanlines() advances next_scanline, which is what ends this loop. The one row
  // buffer is refilled for each line.
  while (info.next_scanline < info.image_height) {
    const auto* pixels =
        reinterpret_cast<const QRgb*>(image.constScanLine(static_cast<int>(info.next_scanline)));
    std::size_t i = 0;
    for (int x = 0; x < image.width(); ++x) {
      const QRgb c = pixels[x];
      switch (options.colour) {
        case JpegColour::rgb:
          row[i++] = static_cast<JSAMPLE>(qRed(c));
          row[i++] = static_cast<JSAMPLE>(qGreen(c));
          row[i++] = static_cast<JSAMPLE>(qBlue(c));
          break;
        case JpegColour::grey:
          row[i++] = static_cast<JSAMPLE>(qRed(c));
          break;
        case JpegColour::cmyk:
          row[i++] = static_cast<JSAMPLE>(qRed(c));
          row[i++] = static_cast<JSAMPLE>(qGreen(c));
          row[i++] = static_cast<JSAMPLE>(qBlue(c));
          row[i++] = 255;
          break;
      }
    }
    JSAMPROW rows[1] = {row.data()};
    jpeg_write_scanlines(&info, rows, 1);
  }
  // Finishing writes out the remaining data and sets buffer and size to their final values, so the
  // copy must wait until after it.
  jpeg_finish_compress(&info);
  jpeg_destroy_compress(&info);
  Bytes out(buffer, buffer + size);
  std::free(buffer);
  return out;
}

// Always 26 bytes: a header of 8, a count of 2, one entry of 12 and a link of 4. The value is
// written unchecked, so a test can also store an orientation outside the usual 1 to 8.
Bytes exifBlock(int value, bool bigEndian) {
  // The tag 274 is 0x0112, written as 01 12 in big-endian order and 12 01 in little-endian order.
  const auto u16 = [&](Bytes& b, int v) {
    if (bigEndian) {
      b.push_back(static_cast<std::uint8_t>(v >> 8));
      b.push_back(static_cast<std::uint8_t>(v));
    } else {
      b.push_back(static_cast<std::uint8_t>(v));
      b.push_back(static_cast<std::uint8_t>(v >> 8));
    }
  };
  // The halves are ordered here and the bytes within each by u16: 8 becomes 00 00 00 08 or 08 00
  // 00 00.
  const auto u32 = [&](Bytes& b, std::uint32_t v) {
    if (bigEndian) {
      u16(b, static_cast<int>(v >> 16));
      u16(b, static_cast<int>(v & 0xFFFF));
    } else {
      u16(b, static_cast<int>(v & 0xFFFF));
      u16(b, static_cast<int>(v >> 16));
    }
  };
  Bytes b;
  // "MM" announces big-endian and "II" little-endian numbers; the 42 that follows is TIFF's fixed
  // mark, already in that order.
  b.push_back(bigEndian ? 'M' : 'I');
  b.push_back(bigEndian ? 'M' : 'I');
  u16(b, 42);
  u32(b, 8);    // the primary directory follows the header
  u16(b, 1);    // one entry
  u16(b, 274);  // orientation
  u16(b, 3);    // SHORT
  u32(b, 1);    // one value
  // A SHORT fills only the first two bytes of the four-byte value field in either byte order, so
  // the padding follows the value.
  u16(b, value);
  u16(b, 0);  // padding of the value field
  u32(b, 0);  // no next directory
  return b;
}

}  // namespace pellora::fixtures
