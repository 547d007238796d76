/*
 * Checks both directions of the label driver, from a printer profile to PAPPL's driver data and
 * from a job's options back to print settings, and then the device URIs that name a printer. The
 * job tests start from the defaults the driver itself describes, so a default changed on one side
 * alone makes them fail. The URI tests read fixed strings first and then read back what the
 * writing functions produce. Table rows and profiles are mostly named in the failure messages,
 * because many cases share one assertion.
 */
#include "printer/label_driver.h"

#include <gtest/gtest.h>

#include <cstring>

#include "app/core/device_uri.h"

namespace pellora::printer {
namespace {

// Builds the options of a job that asks for nothing special, by copying the defaults
// describeDriver() fills in. Both structures start zeroed, so an option not copied here reaches
// settingsForJob() as zero.
pappl_pr_options_t optionsFor(PrinterProfile profile) {
  pappl_pr_driver_data_t data{};
  describeDriver(profile, data);
  pappl_pr_options_t options{};
  options.media = data.media_default;
  options.darkness_configured = data.darkness_configured;
  options.print_darkness = data.darkness_default;
  options.print_speed = data.speed_default;
  options.print_content_optimize = data.content_default;
  options.copies = 1;
  return options;
}

TEST(LabelDriver, OneDriverPerModelNamedByItsId) {
  const auto names = driverNames();
  // Equal counts together with the lookup of each profile's id below tie the list of drivers to
  // the list of profiles.
  ASSERT_EQ(names.size(), PrinterProfile::all().size());
  for (const auto& profile : PrinterProfile::all()) {
    const auto found = profileForDriver(std::string(profile.id()));
    ASSERT_TRUE(found.has_value()) << profile.id();
    EXPECT_EQ(*found, profile);
  }
  // A name has to match in full: "phomemo" alone selects no model, and neither does an empty name.
  EXPECT_FALSE(profileForDriver("phomemo").has_value());
  EXPECT_FALSE(profileForDriver("").has_value());
}

TEST(LabelDriver, MediaAreTheLabelSizes) {
  pappl_pr_driver_data_t data{};
  describeDriver(PrinterProfile::phomemo241, data);
  ASSERT_EQ(data.num_media, 4);
  // PWG media names, compared by position: the order of the list is part of what is checked, and
  // its first entry is also the default size.
  const char* expected[] = {"om_100x150mm_100x150mm", "oe_4x6-label_4x6in",
                            "om_100x100mm_100x100mm", "om_50x30mm_50x30mm"};
  for (int i = 0; i < 4; ++i) EXPECT_STREQ(data.media[i], expected[i]);
  EXPECT_STREQ(data.media_default.size_name, "om_100x150mm_100x150mm");
  EXPECT_EQ(data.x_default, 203);
  EXPECT_EQ(data.darkness_supported, 15);
  // PAPPL counts speed in hundredths of a millimetre per second, so 2540 is one inch per second
  // and the range runs from 1 to 6 inches per second.
  EXPECT_EQ(data.speed_supported[0], 2540);
  EXPECT_EQ(data.speed_supported[1], 6 * 2540);
}

TEST(LabelDriver, GreyRasterPrintsAtTheWindowsThresholdAndPhotosGetEveryLevel) {
  pappl_pr_driver_data_t data{};
  describeDriver(PrinterProfile::munbyn, data);
  std::vector<int> seen(256, 0);
  for (int y = 0; y < 16; ++y) {
    for (int x = 0; x < 16; ++x) {
      // The same threshold in each cell makes this matrix a plain cut between black and white,
      // without a dither pattern.
      EXPECT_EQ(data.gdither[y][x], 155);
      // Counts how many cells use each threshold; the checks after the loops read the spread from
      // these counts.
      ++seen[data.pdither[y][x]];
    }
  }
  // The 256 cells' thresholds spread over 0..254: every value once, one of them twice.
  int distinct = 0;
  for (int count : seen) {
    distinct += count > 0;
    EXPECT_LE(count, 2);
  }
  // 255 different values in 256 cells leave exactly one value used twice. With 255 itself unused,
  // the values must be 0 to 254.
  EXPECT_EQ(distinct, 255);
  EXPECT_EQ(seen[255], 0);
}

// Goes the whole way round, from profile to driver defaults to job options to settings, and must
// end at the defaults of PrintSettings with only the profile replaced.
TEST(LabelDriver, TheDefaultJobHasTheWindowsDefaultSettings) {
  for (const auto& profile : PrinterProfile::all()) {
    const auto settings = settingsForJob(profile, optionsFor(profile));
    EXPECT_EQ(settings, PrintSettings().copyWith({.profile = profile})) << profile.id();
  }
}

// One row of the table below: the fields up to optimize go into the job's options, and those from
// size on are the settings expected back.
struct JobCase {
  const char* name;
  int width;  // hundredths of millimetres
  int length;
  // Relative darkness, where 0 is the middle: in the table -100 gives density 1, 0 gives 8 and 100
  // gives 15.
  int darkness;
  // Hundredths of a millimetre per second: 4 * 2540 = 10160 stands for 4 inches per second and
  // must come back as 4.
  int speed;
  pappl_content_t optimize;
  LabelSize size;
  int density;
  int expectedSpeed;
  bool dither;
};

TEST(LabelDriver, JobAttributesBecomeSettings) {
  // Values outside the ranges are brought to the nearest end, not refused: darkness 400 gives 15
  // like 100 does, speed 90 * 2540 gives 6, and speed 1 gives 1. Of the content types listed, only
  // photo turns dithering on.
  const JobCase cases[] = {
      {"50 x 30 mm", 5000, 3000, 0, 4 * 2540, PAPPL_CONTENT_AUTO, LabelSize::mm50x30, 8, 4, false},
      {"4 x 6 in as PWG rounds it", 10160, 15240, 0, 4 * 2540, PAPPL_CONTENT_AUTO, LabelSize::in4x6,
       8, 4, false},
      {"unknown size keeps the default", 21000, 29700, 0, 4 * 2540, PAPPL_CONTENT_AUTO,
       LabelSize::mm100x150, 8, 4, false},
      {"lightest", 10000, 10000, -100, 2540, PAPPL_CONTENT_AUTO, LabelSize::mm100x100, 1, 1, false},
      {"darkest", 10000, 15000, 100, 6 * 2540, PAPPL_CONTENT_PHOTO, LabelSize::mm100x150, 15, 6,
       true},
      {"beyond the ranges", 10000, 15000, 400, 90 * 2540, PAPPL_CONTENT_TEXT, LabelSize::mm100x150,
       15, 6, false},
      {"below the ranges", 10000, 15000, -400, 1, PAPPL_CONTENT_GRAPHIC, LabelSize::mm100x150, 1, 1,
       false},
  };
  for (const auto& c : cases) {
    // Fresh options for each row, so nothing set for one case carries over into the next.
    auto options = optionsFor(PrinterProfile::phomemo520);
    options.media.size_width = c.width;
    options.media.size_length = c.length;
    options.print_darkness = c.darkness;
    options.print_speed = c.speed;
    options.print_content_optimize = c.optimize;
    const auto settings = settingsForJob(PrinterProfile::phomemo520, options);
    EXPECT_EQ(settings.size(), c.size) << c.name;
    EXPECT_EQ(settings.density(), c.density) << c.name;
    EXPECT_EQ(settings.speed(), c.expectedSpeed) << c.name;
    EXPECT_EQ(settings.dither(), c.dither) << c.name;
    EXPECT_EQ(settings.profile(), PrinterProfile::phomemo520) << c.name;
  }
}

TEST(DeviceUri, ReadsOurUrisAndRefusesOthers) {
  struct Case {
    const char* uri;
    bool valid;
    PrinterProfile profile;
    // For a virtual printer this holds the text after "virtual:", such as "latency=5,reject=1",
    // and is empty when there is none.
    const char* address;
    bool isVirtual;
  };
  // The scheme has to fit the model's link: pellora-bt for the two Phomemo models, pellora-ble for
  // the MUNBYN one. In the rows marked false the remaining fields are only fillers, since the loop
  // skips them.
  const Case cases[] = {
      {"pellora-bt://phomemo-pm241bt/DC:0D:30:00:00:01", true, PrinterProfile::phomemo241,
       "DC:0D:30:00:00:01", false},
      {"pellora-ble://munbyn-itpp130b/virtual", true, PrinterProfile::munbyn, "", true},
      {"pellora-bt://phomemo-d520bt/virtual:latency=5,reject=1", true, PrinterProfile::phomemo520,
       "latency=5,reject=1", true},
      {"pellora-ble://phomemo-pm241bt/virtual", false, PrinterProfile::munbyn, "",
       false},  // wrong link
      {"pellora-bt://munbyn-itpp130b/virtual", false, PrinterProfile::munbyn, "", false},
      {"pellora-bt://unknown/virtual", false, PrinterProfile::munbyn, "", false},
      {"pellora-bt://phomemo-pm241bt/", false, PrinterProfile::munbyn, "", false},
      {"pellora-bt://phomemo-pm241bt/a/../b", false, PrinterProfile::munbyn, "", false},
      {"pellora-bt://phomemo-pm241bt/a b", false, PrinterProfile::munbyn, "", false},
      {"usb://phomemo-pm241bt/virtual", false, PrinterProfile::munbyn, "", false},
      {"pellora-bt:phomemo-pm241bt/virtual", false, PrinterProfile::munbyn, "", false},
  };
  for (const auto& c : cases) {
    const auto parsed = parseDeviceUri(c.uri);
    // Compares presence before anything is dereferenced, and stops the test at the first URI
    // judged wrongly.
    ASSERT_EQ(parsed.has_value(), c.valid) << c.uri;
    if (!parsed) continue;
    EXPECT_EQ(parsed->profile, c.profile) << c.uri;
    EXPECT_EQ(parsed->address, c.address) << c.uri;
    EXPECT_EQ(parsed->isVirtual, c.isVirtual) << c.uri;
  }
}

TEST(DeviceUri, WrittenUrisReadBack) {
  for (const auto& profile : PrinterProfile::all()) {
    const auto real = parseDeviceUri(deviceUri(profile, "AA:BB:CC:DD:EE:FF"));
    ASSERT_TRUE(real.has_value());
    EXPECT_EQ(real->profile, profile);
    EXPECT_FALSE(real->isVirtual);
    // The options given to virtualDeviceUri() come back in the address field, so isVirtual has to
    // be read before address is taken for a Bluetooth address.
    const auto simulated = parseDeviceUri(virtualDeviceUri(profile, "drop-after=3"));
    ASSERT_TRUE(simulated.has_value());
    EXPECT_TRUE(simulated->isVirtual);
    EXPECT_EQ(simulated->address, "drop-after=3");
  }
}

}  // namespace
}  // namespace pellora::printer
