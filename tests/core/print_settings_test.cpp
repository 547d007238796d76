// Print settings and label sizes.
#include "app/core/print_settings.h"

#include <gtest/gtest.h>

#include "app/core/label_size.h"

namespace pellora {
namespace {

// Pins the label sizes, the default print settings and the way a changed copy is made. The
// position of each size in the list is part of what is checked, along with its exact name. Copying
// is tested from a default object, which must stay as it was while the copy takes the new values.
TEST(LabelSize, TheFourSizesInListOrder) {
  const auto all = LabelSize::all();
  ASSERT_EQ(all.size(), 4u);
  EXPECT_EQ(all[0].name(), "100 \xC3\x97 150 mm");
  EXPECT_EQ(all[1].name(), "4 \xC3\x97 6 in");
  EXPECT_EQ(all[2].name(), "100 \xC3\x97 100 mm");
  EXPECT_EQ(all[3].name(), "50 \xC3\x97 30 mm");
  // Inch sizes are held in millimetres: 4 × 25.4 = 101.6 and 6 × 25.4 = 152.4.
  EXPECT_DOUBLE_EQ(all[1].width(), 101.6);
  EXPECT_DOUBLE_EQ(all[1].height(), 152.4);
  EXPECT_DOUBLE_EQ(all[3].width(), 50.0);
  EXPECT_DOUBLE_EQ(all[3].height(), 30.0);
  EXPECT_EQ(all[0], LabelSize::mm100x150);
  EXPECT_NE(LabelSize::mm100x150, LabelSize::mm100x100);
}

TEST(PrintSettings, DefaultsAndGapNeverChanges) {
  const PrintSettings defaults;
  EXPECT_EQ(defaults.profile(), PrinterProfile::munbyn);
  EXPECT_EQ(defaults.size(), LabelSize::mm100x150);
  EXPECT_EQ(defaults.density(), 8);
  EXPECT_EQ(defaults.speed(), 4);
  EXPECT_DOUBLE_EQ(defaults.gap(), 2.0);
  EXPECT_TRUE(defaults.trim());
  EXPECT_FALSE(defaults.dither());
}

TEST(PrintSettings, CopyWithChangesOnlyWhatItIsGiven) {
  const PrintSettings start;
  const PrintSettings changed =
      start.copyWith({.profile = PrinterProfile::phomemo520, .density = 15, .dither = true});
  EXPECT_EQ(changed.profile(), PrinterProfile::phomemo520);
  // Size, speed and trim were left out of the braces, so they must keep their starting values.
  EXPECT_EQ(changed.size(), LabelSize::mm100x150);
  EXPECT_EQ(changed.density(), 15);
  EXPECT_EQ(changed.speed(), 4);
  EXPECT_TRUE(changed.trim());
  EXPECT_TRUE(changed.dither());
  EXPECT_DOUBLE_EQ(changed.gap(), 2.0);
  EXPECT_EQ(start, PrintSettings()) << "the original is immutable";
  EXPECT_EQ(start.copyWith({}), start);
  // No range checks: the loader clamps, the settings page offers only valid values.
  EXPECT_EQ(start.copyWith({.speed = 0}).speed(), 0);
}

}  // namespace
}  // namespace pellora
