#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "app/core/mono_bitmap.h"

namespace pellora::sim {

// One label as a virtual printer printed it.
struct PrintedLabel {
  // The raster as it arrived, decompressed: `rows` rows of `rowBytes` bytes, the first dot of a
  // row in a byte's high bit, a set bit blank paper.
  std::vector<std::uint8_t> raster;
  int rowBytes = 0;
  int rows = 0;
  // The BITMAP mode: 1 plain, 3 one compressed block, 4 compressed segments.
  int mode = 0;
  // The BITMAP command's position, as sent.
  int x = 0;
  int y = 0;
  // The text commands of the job before BITMAP, in order, without line ends.
  std::vector<std::string> commands;

  // Every dot the job carried: the raster's full rows (bytes per row × 8 dots wide), so the
  // blank bits that pad the last byte of a row are part of it. Made on each call: a printer
  // keeps the compact raster, so printing costs what a real printer's memory would.
  MonoBitmap bitmap() const;
};

// Reads the command stream of a label printer, as its firmware does: text lines (queries and
// settings), a BITMAP command followed by its raster (plain, one LZO1X block, or a stream of
// LZO1X segments), and PRINT. It is fed the stream in pieces of any size. Malformed input is
// reported as an error and skipped; it never throws.
class CommandStream {
 public:
  struct Events {
    // A query line "SSS{key}" (the key, e.g. "GETSN"), or any other complete line.
    std::function<void(const std::string& key)> query;
    std::function<void(PrintedLabel)> printed;
    std::function<void(const std::string& error)> error;
  };

  explicit CommandStream(Events events) : events_(std::move(events)) {}

  void feed(std::span<const std::uint8_t> bytes);

 private:
  enum class State { text, raw, block, segmentLength, segment };

  void onTextByte(std::uint8_t byte);
  void onLine(std::string line);
  bool startBitmap();
  void rasterDone(std::vector<std::uint8_t> raster);
  void fail(const std::string& what);

  Events events_;
  State state_ = State::text;
  std::string line_;
  std::vector<std::string> commands_;

  // The raster being read.
  int rowBytes_ = 0;
  int rows_ = 0;
  int mode_ = 0;
  int x_ = 0;
  int y_ = 0;
  std::size_t need_ = 0;
  std::vector<std::uint8_t> data_;
  std::vector<std::uint8_t> raster_;
  std::optional<PrintedLabel> pending_;
};

}  // namespace pellora::sim
