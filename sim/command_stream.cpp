/*
 * Splits a printer's byte stream into text lines and counted binary parts and builds labels from
 * them. Text is gathered until a newline, or until a comma completes a BITMAP command, which sets
 * the state and the number of bytes to read next. The finished raster waits as the pending label
 * until PRINT hands it to the callback. Progress is kept in members between calls, so a piece may
 * end anywhere, even inside a segment length.
 */
#include "sim/command_stream.h"

#include <regex>

#include "sim/lzo1x_decompress.h"

namespace pellora::sim {

namespace {

// Longest line kept; further bytes are dropped until the line ends, so a stream without newlines
// cannot grow the buffer.
constexpr std::size_t kMaxLine = 1024;
// Decompressed bytes in each segment of a mode 4 raster; only the last may hold fewer.
constexpr std::size_t kSegmentSize = 4096;

}  // namespace

void CommandStream::feed(std::span<const std::uint8_t> bytes) {
  std::size_t i = 0;
  while (i < bytes.size()) {
    if (state_ == State::text) {
      onTextByte(bytes[i++]);
      continue;
    }
    // Binary parts are taken by count.
    const std::size_t take = std::min(need_ - data_.size(), bytes.size() - i);
    data_.insert(data_.end(), bytes.begin() + static_cast<std::ptrdiff_t>(i),
                 bytes.begin() + static_cast<std::ptrdiff_t>(i + take));
    i += take;
    // A part cut off by the end of the piece stays in data_ until a later call completes it.
    if (data_.size() < need_) continue;

    const std::size_t expected =
        static_cast<std::size_t>(rowBytes_) * static_cast<std::size_t>(rows_);
    try {
      switch (state_) {
        case State::raw:
          rasterDone(std::move(data_));
          break;
        case State::block:
          rasterDone(lzo1xDecompress(data_, expected));
          break;
        case State::segmentLength: {
          // Little-endian: the bytes 00 10 00 00 give 4096.
          const std::size_t length = std::size_t{data_[0]} | (std::size_t{data_[1]} << 8) |
                                     (std::size_t{data_[2]} << 16) | (std::size_t{data_[3]} << 24);
          // Zero ends the raster; rasterDone then checks that the segments filled it.
          if (length == 0) {
            rasterDone(std::move(raster_));
          } else if (length > 2 * kSegmentSize) {
            fail("segment of " + std::to_string(length) + " bytes");
          } else {
            state_ = State::segment;
            need_ = length;
          }
          break;
        }
        case State::segment: {
          const auto part = lzo1xDecompress(data_, kSegmentSize);
          if (raster_.size() + part.size() > expected) {
            fail("segments hold more than the raster");
            break;
          }
          // A short segment is accepted only when it completes the raster: 10000 bytes must arrive
          // as 4096, 4096 and 1808.
          if (part.size() != kSegmentSize && raster_.size() + part.size() != expected) {
            fail("a segment other than the last is not 4096 bytes");
            break;
          }
          raster_.insert(raster_.end(), part.begin(), part.end());
          state_ = State::segmentLength;
          need_ = 4;
          break;
        }
        case State::text:
          break;
      }
    } catch (const LzoError& error) {
      fail(std::string("cannot decompress the raster: ") + error.what());
    }
    data_.clear();
  }
}

void CommandStream::onTextByte(std::uint8_t byte) {
  if (byte == '\n') {
    onLine(std::move(line_));
    line_.clear();
    return;
  }
  if (byte == '\r') return;
  if (line_.size() < kMaxLine) line_.push_back(static_cast<char>(byte));
  // BITMAP has no line end: its raster follows the comma that ends the command.
  if (byte == ',' && startBitmap()) line_.clear();
}

void CommandStream::onLine(std::string line) {
  // Searched for anywhere in the line, so stray bytes ahead of a query do not hide it: "?SSSGETSN"
  // yields "GETSN".
  const auto query = line.find("SSS");
  if (query != std::string::npos) {
    if (events_.query) events_.query(line.substr(query + 3));
    return;
  }
  if (line == "BTVER") {
    if (events_.query) events_.query(line);
    return;
  }
  // Firmware ignores what is not a command (such as the bytes of a frame it does not unwrap).
  if (line.empty() || line[0] < 'A' || line[0] > 'Z') return;
  if (line == "PRINT 1,1") {
    if (!pending_) {
      fail("PRINT without a label");
      return;
    }
    if (events_.printed) events_.printed(std::move(*pending_));
    pending_.reset();
    commands_.clear();
    return;
  }
  commands_.push_back(std::move(line));
}

bool CommandStream::startBitmap() {
  // Tied to the end of the line only, so bytes before BITMAP are tolerated. The digit limits keep
  // each number within the range of its conversion.
  static const std::regex bitmap(
      R"(BITMAP (-?\d{1,5}),(-?\d{1,5}),(\d{1,5}),(\d{1,5}),(?:(3),(\d{1,9}),|(4),|(1),)$)");
  std::smatch match;
  if (!std::regex_search(line_, match, bitmap)) return false;
  x_ = std::stoi(match[1]);
  y_ = std::stoi(match[2]);
  rowBytes_ = std::stoi(match[3]);
  rows_ = std::stoi(match[4]);
  if (rowBytes_ < 1 || rowBytes_ * 8 > MonoBitmap::kMaxWidth || rows_ < 1 ||
      rows_ > MonoBitmap::kMaxHeight) {
    fail("BITMAP of " + std::to_string(rowBytes_) + " × " + std::to_string(rows_) + " bytes");
    return true;
  }
  data_.clear();
  raster_.clear();
  if (match[5].matched) {
    mode_ = 3;
    state_ = State::block;
    need_ = std::stoul(match[6]);
    if (need_ == 0) fail("empty compressed block");
  } else if (match[7].matched) {
    mode_ = 4;
    raster_.reserve(static_cast<std::size_t>(rowBytes_) * static_cast<std::size_t>(rows_));
    state_ = State::segmentLength;
    need_ = 4;
  } else {
    mode_ = 1;
    state_ = State::raw;
    // For example, 48 bytes per row and 240 rows make 11520 bytes to read.
    need_ = static_cast<std::size_t>(rowBytes_) * static_cast<std::size_t>(rows_);
  }
  return true;
}

void CommandStream::rasterDone(std::vector<std::uint8_t> raster) {
  state_ = State::text;
  const std::size_t expected =
      static_cast<std::size_t>(rowBytes_) * static_cast<std::size_t>(rows_);
  if (raster.size() != expected) {
    fail("raster of " + std::to_string(raster.size()) + " bytes, expected " +
         std::to_string(expected));
    return;
  }
  // The commands are copied because the list itself is cleared only by PRINT. A second BITMAP
  // before PRINT replaces the pending label.
  pending_ = PrintedLabel{std::move(raster), rowBytes_, rows_, mode_, x_, y_, commands_};
}

MonoBitmap PrintedLabel::bitmap() const {
  const std::size_t width = static_cast<std::size_t>(rowBytes) * 8;
  std::vector<std::uint8_t> dots(width * static_cast<std::size_t>(rows));
  for (std::size_t i = 0; i < raster.size(); ++i) {
    for (std::size_t bit = 0; bit < 8; ++bit) {
      // The high bit is the leftmost dot: 0x80 becomes one 255 followed by seven zeros.
      dots[i * 8 + bit] = (raster[i] & (0x80u >> bit)) != 0 ? 255 : 0;
    }
  }
  return MonoBitmap(static_cast<int>(width), rows, std::move(dots));
}

// Drops the partial raster and the pending label and returns to text, so bytes still to come of a
// refused raster are read as lines.
void CommandStream::fail(const std::string& what) {
  state_ = State::text;
  data_.clear();
  raster_.clear();
  pending_.reset();
  if (events_.error) events_.error(what);
}

}  // namespace pellora::sim
