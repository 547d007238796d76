#pragma once

#include <array>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

namespace pellora {

// How a Low Energy model is reached: its printing channel, the MTU asked for, the size of one
// write and the pause after it.
struct LowEnergyFacts {
  std::string_view service;         // GATT service of the printing channel (lower case)
  std::string_view characteristic;  // the characteristic the job is written to (lower case)
  int mtuAskedFor;
  int mtuFallback;  // assumed when the MTU request fails: the least every device supports
  std::size_t chunkCeiling;
  // Printers whose upper-cased name contains `smallChunkMarker` take smaller writes.
  std::string_view smallChunkMarker;
  std::size_t smallChunkCeiling;
  // After each write the sender pauses `pacingTime` for every `pacingBytes` bytes written,
  // rounded up to whole microseconds.
  std::size_t pacingBytes;
  std::chrono::microseconds pacingTime;
};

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

  // The Bluetooth name the model's printers carry from the factory (one that `matches`).
  std::string_view typicalName() const;
  // Low Energy models: how they are reached. Classic models: nullptr.
  const LowEnergyFacts* lowEnergy() const;
  // Classic models: whether every printer of the model takes segmented rasters, and the
  // serial-number prefixes of the printers that take them although the model need not.
  bool alwaysSegmented() const;
  std::span<const std::string_view> segmentedSerialPrefixes() const;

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
