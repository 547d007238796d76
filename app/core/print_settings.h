#pragma once

#include <optional>

#include "app/core/label_size.h"
#include "app/core/printer_profile.h"

namespace pellora {

// The settings that shape every label. Immutable: copyWith makes a changed copy.
class PrintSettings {
 public:
  // The fields copyWith may change; a field left empty keeps its current value. Written with
  // designated initialisers: settings.copyWith({.density = 3}).
  struct Changes {
    std::optional<PrinterProfile> profile = std::nullopt;
    std::optional<LabelSize> size = std::nullopt;
    std::optional<int> density = std::nullopt;
    std::optional<int> speed = std::nullopt;
    std::optional<bool> trim = std::nullopt;
    std::optional<bool> dither = std::nullopt;
  };

  // The defaults: MUNBYN, 100 × 150 mm, density 8, speed 4, trim on, dither off.
  PrintSettings() = default;
  PrintSettings(PrinterProfile profile, LabelSize size, int density, int speed, bool trim,
                bool dither);

  PrinterProfile profile() const { return profile_; }
  LabelSize size() const { return size_; }
  // Darkness sent to the printer, 1..15.
  int density() const { return density_; }
  // Print speed sent to the printer, 1..6.
  int speed() const { return speed_; }
  // Gap between labels in millimetres. Always 2.0: nothing can change it.
  double gap() const { return 2.0; }
  // Crop white page margins.
  bool trim() const { return trim_; }
  // Dot patterns for photos.
  bool dither() const { return dither_; }

  // No range checks: the settings page offers only valid values and the loader clamps.
  PrintSettings copyWith(const Changes& changes) const;

  bool operator==(const PrintSettings&) const = default;

 private:
  PrinterProfile profile_ = PrinterProfile::munbyn;
  LabelSize size_ = LabelSize::mm100x150;
  int density_ = 8;
  int speed_ = 4;
  bool trim_ = true;
  bool dither_ = false;
};

}  // namespace pellora
