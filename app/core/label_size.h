#pragma once

#include <cstdint>
#include <span>
#include <string_view>

namespace pellora {

// One of the four label sizes. A closed set compared by identity, like PrinterProfile.
class LabelSize {
 public:
  static const LabelSize mm100x150;
  static const LabelSize in4x6;
  static const LabelSize mm100x100;
  static const LabelSize mm50x30;

  // All sizes in the order every list shows them.
  static std::span<const LabelSize> all();

  // Millimetres across the print head and along the feed.
  double width() const;
  double height() const;
  // Display text, also the key stored in the settings file.
  std::string_view name() const;

  constexpr bool operator==(const LabelSize&) const = default;

 private:
  constexpr explicit LabelSize(std::uint8_t index) : index_(index) {}
  std::uint8_t index_;
};

inline constexpr LabelSize LabelSize::mm100x150{0};
inline constexpr LabelSize LabelSize::in4x6{1};
inline constexpr LabelSize LabelSize::mm100x100{2};
inline constexpr LabelSize LabelSize::mm50x30{3};

}  // namespace pellora
