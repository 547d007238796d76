#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

namespace pellora {

// One of the printer models Pellora prints to. A closed set: the three values below are the
// only ones, and two profiles are the same model exactly when they compare equal.
class PrinterProfile {
 public:
  static const PrinterProfile munbyn;
  static const PrinterProfile phomemo241;
  static const PrinterProfile phomemo520;

  // All models in the order every list shows them (and settings are matched in).
  static std::span<const PrinterProfile> all();

  // Key in the settings file and of the per-model printer choice.
  std::string_view id() const;
  // Name the user sees.
  std::string_view label() const;
  // Widest label bitmap the model prints, in dots.
  int printDots() const;
  // True for the classic-Bluetooth models that take framed, compressed jobs over a paired serial
  // port; false for the Low Energy model that takes the plain dialect.
  bool classic() const;

  // Whether a Bluetooth device name belongs to this model. A device without a name is tested
  // as the empty text.
  bool matches(std::string_view name) const;

  constexpr bool operator==(const PrinterProfile&) const = default;

 private:
  constexpr explicit PrinterProfile(std::uint8_t index) : index_(index) {}
  std::uint8_t index_;
};

inline constexpr PrinterProfile PrinterProfile::munbyn{0};
inline constexpr PrinterProfile PrinterProfile::phomemo241{1};
inline constexpr PrinterProfile PrinterProfile::phomemo520{2};

// Upper case as the name rules see it: ASCII letters are raised, and so is every other letter
// whose upper case contains ASCII letters (the dotless i, the long s, the Latin ligatures and
// the like), so that such a name is judged as it reads. Other characters are kept as they are;
// they can never take part in a match. Bytes that are not valid UTF-8 are kept too.
std::string upperCaseForMatching(std::string_view utf8);

}  // namespace pellora
