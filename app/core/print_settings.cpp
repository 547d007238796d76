/*
 * Builds settings values, with changed copies going through the same six-argument constructor.
 */
#include "app/core/print_settings.h"

namespace pellora {

PrintSettings::PrintSettings(PrinterProfile profile, LabelSize size, int density, int speed,
                             bool trim, bool dither)
    : profile_(profile),
      size_(size),
      density_(density),
      speed_(speed),
      trim_(trim),
      dither_(dither) {}

// An empty optional keeps the current field, while false counts as a change: {.trim = false} turns
// trimming off and {} gives an equal copy.
PrintSettings PrintSettings::copyWith(const Changes& changes) const {
  return PrintSettings(changes.profile.value_or(profile_), changes.size.value_or(size_),
                       changes.density.value_or(density_), changes.speed.value_or(speed_),
                       changes.trim.value_or(trim_), changes.dither.value_or(dither_));
}

}  // namespace pellora
