#pragma once

#include <cstdint>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

namespace pellora {

// The one-bit label image the encoder sends: one byte per dot, row-major from the top left;
// exactly 0 is a printed dot, any other value blank paper. Immutable once built, and only built
// through the checking constructor.
class MonoBitmap {
 public:
  static constexpr int kMaxWidth = 864;    // 108 mm
  static constexpr int kMaxHeight = 8000;  // 1000 mm

  // Throws std::invalid_argument("Invalid label bitmap") unless 1 ≤ width ≤ kMaxWidth,
  // 1 ≤ height ≤ kMaxHeight and pixels holds width × height bytes.
  MonoBitmap(int width, int height, std::vector<std::uint8_t> pixels)
      : width_(width), height_(height), pixels_(std::move(pixels)) {
    if (width_ <= 0 || height_ <= 0 || width_ > kMaxWidth || height_ > kMaxHeight ||
        static_cast<std::size_t>(width_) * static_cast<std::size_t>(height_) != pixels_.size()) {
      throw std::invalid_argument("Invalid label bitmap");
    }
  }

  int width() const { return width_; }
  int height() const { return height_; }
  const std::vector<std::uint8_t>& pixels() const { return pixels_; }

  // Whether the dot at (x, y) is printed. No bounds check.
  bool printed(int x, int y) const {
    return pixels_[static_cast<std::size_t>(y) * static_cast<std::size_t>(width_) +
                   static_cast<std::size_t>(x)] == 0;
  }

  bool operator==(const MonoBitmap&) const = default;

 private:
  int width_;
  int height_;
  std::vector<std::uint8_t> pixels_;
};

}  // namespace pellora
