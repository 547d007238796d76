/*
 * Translates between PAPPL's driver data and the program's own printer profiles, label sizes and
 * print settings. Driver names are profile ids, so a name offered by driverNames finds its profile
 * again in profileForDriver. describeDriver states what a printer offers and settingsForJob turns
 * a job's options back into settings, so the two must agree on units: media in hundredths of
 * millimetres, darkness from 0 to 100, speed in multiples of kSpeedStep.
 */
#include "printer/label_driver.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>

namespace pellora::printer {

namespace {

// Rounds rather than truncates, since a floating-point product may fall just below the whole
// number it stands for: 101.6 gives 10160.
int hundredthsOfMillimetre(double millimetres) {
  return static_cast<int>(std::lround(millimetres * 100.0));
}

// The keyword strings live as long as the program: PAPPL keeps pointers to them.
const std::vector<std::string>& mediaNames() {
  // Built at the first call and not changed afterwards, so the c_str pointers describeDriver hands
  // out keep pointing at the same text.
  static const std::vector<std::string> names = [] {
    std::vector<std::string> all;
    for (const LabelSize& size : LabelSize::all()) all.push_back(mediaName(size));
    return all;
  }();
  return names;
}

// The 16 × 16 ordered dither (Bayer) matrix, thresholds spread over 0..254.
int bayer(int x, int y) {
  int value = 0;
  for (int bit = 3; bit >= 0; --bit) {
    const int xb = (x >> bit) & 1;
    const int yb = (y >> bit) & 1;
    value = value * 4 + ((xb ^ yb) * 2 + yb);
  }
  return value;
}

// Maps 0..100 evenly onto 1..levels with rounding. With 15 levels, 0 gives 1, 50 gives 1 + 50 × 14
// / 100 = 8, and 100 gives 15.
int levelFor(int value, int levels) {
  return std::clamp(static_cast<int>(std::lround(1.0 + value * (levels - 1) / 100.0)), 1, levels);
}

}  // namespace

std::vector<DriverName> driverNames() {
  std::vector<DriverName> names;
  for (const PrinterProfile& profile : PrinterProfile::all()) {
    names.push_back({std::string(profile.id()), std::string(profile.label())});
  }
  return names;
}

std::optional<PrinterProfile> profileForDriver(const std::string& name) {
  for (const PrinterProfile& profile : PrinterProfile::all()) {
    if (profile.id() == name) return profile;
  }
  return std::nullopt;
}

std::string mediaName(LabelSize size) {
  char keyword[128];
  if (size == LabelSize::in4x6) return "oe_4x6-label_4x6in";
  std::snprintf(keyword, sizeof keyword, "om_%gx%gmm_%gx%gmm", size.width(), size.height(),
                size.width(), size.height());
  return keyword;
}

// The first size within the tolerance wins, and width and length must match in that order: 5005 ×
// 2995 can stand for a 50 × 30 mm label, 3000 × 5000 cannot.
std::optional<LabelSize> sizeForMedia(int width, int length) {
  for (const LabelSize& size : LabelSize::all()) {
    // Within a tenth of a millimetre: inch sizes come back rounded.
    if (std::abs(hundredthsOfMillimetre(size.width()) - width) <= 10 &&
        std::abs(hundredthsOfMillimetre(size.height()) - length) <= 10) {
      return size;
    }
  }
  return std::nullopt;
}

void describeDriver(PrinterProfile profile, pappl_pr_driver_data_t& data) {
  const PrintSettings defaults;
  // The precision limits the read to the label's own length, so data() need not be
  // null-terminated; a label too long for the field is cut.
  std::snprintf(data.make_and_model, sizeof data.make_and_model, "%.*s",
                static_cast<int>(profile.label().size()), profile.label().data());
  data.format = kLabelFormat;
  data.ppm = 10;
  data.kind = PAPPL_KIND_LABEL;
  data.orient_default = IPP_ORIENT_PORTRAIT;
  data.identify_supported = PAPPL_IDENTIFY_ACTIONS_DISPLAY;
  data.identify_default = PAPPL_IDENTIFY_ACTIONS_DISPLAY;
  data.color_supported =
      PAPPL_COLOR_MODE_MONOCHROME | PAPPL_COLOR_MODE_AUTO_MONOCHROME | PAPPL_COLOR_MODE_AUTO;
  data.color_default = PAPPL_COLOR_MODE_MONOCHROME;
  data.content_default = PAPPL_CONTENT_AUTO;
  data.quality_default = IPP_QUALITY_NORMAL;
  data.scaling_default = PAPPL_SCALING_AUTO;
  data.raster_types = PAPPL_PWG_RASTER_TYPE_BLACK_1 | PAPPL_PWG_RASTER_TYPE_SGRAY_8;
  data.force_raster_type = PAPPL_PWG_RASTER_TYPE_BLACK_1;
  data.duplex = PAPPL_DUPLEX_NONE;
  data.sides_supported = PAPPL_SIDES_ONE_SIDED;
  data.sides_default = PAPPL_SIDES_ONE_SIDED;
  // Grey raster becomes dots as the window's conversion makes them without dot patterns: a
  // dot wherever the grey is at most kGreyThreshold. Photos get an ordered dot pattern.
  for (int y = 0; y < 16; ++y) {
    for (int x = 0; x < 16; ++x) {
      data.gdither[y][x] = kGreyThreshold;
      data.pdither[y][x] = static_cast<unsigned char>(bayer(x, y) * 255 / 256);
    }
  }
  data.num_resolution = 1;
  data.x_resolution[0] = kDotsPerInch;
  data.y_resolution[0] = kDotsPerInch;
  data.x_default = kDotsPerInch;
  data.y_default = kDotsPerInch;
  data.borderless = true;
  data.left_right = 0;
  data.bottom_top = 0;

  const auto& names = mediaNames();
  data.num_media = static_cast<int>(names.size());
  for (std::size_t i = 0; i < names.size(); ++i) data.media[i] = names[i].c_str();

  data.num_source = 1;
  data.source[0] = "main-roll";
  pappl_media_col_t& media = data.media_ready[0];
  const LabelSize size = defaults.size();
  std::snprintf(media.size_name, sizeof media.size_name, "%s", mediaName(size).c_str());
  media.size_width = hundredthsOfMillimetre(size.width());
  media.size_length = hundredthsOfMillimetre(size.height());
  std::snprintf(media.source, sizeof media.source, "main-roll");
  std::snprintf(media.type, sizeof media.type, "labels");
  data.media_default = media;
  data.num_type = 1;
  data.type[0] = "labels";

  data.darkness_supported = kDarknessLevels;
  // The inverse of levelFor: level 8 of 15 gives 7 × 100 / 14 = 50, which levelFor turns back into
  // 8. Where this division truncates, the rounding there recovers the level: 2 gives 7, and 7
  // gives 1.98, hence 2.
  data.darkness_configured = (defaults.density() - 1) * 100 / (kDarknessLevels - 1);
  // print-darkness is an offset to the configured darkness, so its neutral value is 0.
  data.darkness_default = 0;
  data.speed_supported[0] = kSpeedStep;
  data.speed_supported[1] = kSpeedLevels * kSpeedStep;
  data.speed_default = defaults.speed() * kSpeedStep;
}

PrintSettings settingsForJob(PrinterProfile profile, const pappl_pr_options_t& options) {
  PrintSettings settings = PrintSettings().copyWith({.profile = profile});
  // A size that matches no label leaves the default size in place instead of failing the job.
  if (const auto size = sizeForMedia(options.media.size_width, options.media.size_length)) {
    settings = settings.copyWith({.size = *size});
  }
  // print-darkness moves the configured darkness by up to 100 either way.
  const int darkness = std::clamp(options.darkness_configured + options.print_darkness, 0, 100);
  // A speed of 0 or less keeps the default. Otherwise the nearest level counts: 6000 / 2540 = 2.36
  // gives 2, and 20000 would give 8 but is held to 6.
  const int speed = options.print_speed > 0
                        ? std::clamp(static_cast<int>(std::lround(
                                         static_cast<double>(options.print_speed) / kSpeedStep)),
                                     1, kSpeedLevels)
                        : settings.speed();
  const bool photo = options.print_content_optimize == PAPPL_CONTENT_PHOTO;
  return settings.copyWith(
      {.density = levelFor(darkness, kDarknessLevels), .speed = speed, .dither = photo});
}

}  // namespace pellora::printer
