// The settings file codec: the exact text written, and what every kind of stored text loads as.
#include "app/core/preferences.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace pellora {
namespace {

// Checks the settings codec in both directions: the exact JSON text that is written, and what
// stored text of many kinds loads as. These untouched defaults are the base from which the tests
// derive their settings, so an expected value names just the fields that differ. Encoding is
// compared byte by byte, then encoded text is fed back through decoding for each pairing of model
// and label size. A table of stored texts covers the rest, checking the failure flag, the settings
// and the device list separately, because a load can fail and still return settings.
const PrintSettings kDefaults;

TEST(EncodePreferences, WritesTheExactText) {
  EXPECT_EQ(encodePreferences(kDefaults, {}),
            "{\"profile\":\"munbyn-itpp130b\",\"size\":\"100 \xC3\x97 150 mm\",\"density\":8,"
            "\"speed\":4,\"trim\":true,\"dither\":false,\"devices\":{}}");

  DeviceMap devices;
  devices.set("phomemo-pm241bt", {"AA:BB:CC:DD:EE:FF", "PM-241-BT"});
  devices.set("munbyn-itpp130b", {"11:22", "ITPP130B \"LE\" \xE2\x80\x99"});
  devices.set("phomemo-pm241bt", {"00:11", "PM-241 new"});  // keeps its first place
  const auto settings = kDefaults.copyWith({.profile = PrinterProfile::phomemo241,
                                            .size = LabelSize::in4x6,
                                            .density = 15,
                                            .speed = 1,
                                            .trim = false,
                                            .dither = true});
  // The phomemo entry comes first with its newer values, although it was set again after the
  // munbyn one. Quotes inside a name are escaped with a backslash, while the curly apostrophe (E2
  // 80 99) goes out as plain UTF-8.
  EXPECT_EQ(
      encodePreferences(settings, devices),
      "{\"profile\":\"phomemo-pm241bt\",\"size\":\"4 \xC3\x97 6 in\",\"density\":15,"
      "\"speed\":1,\"trim\":false,\"dither\":true,\"devices\":{"
      "\"phomemo-pm241bt\":{\"id\":\"00:11\",\"name\":\"PM-241 new\"},"
      "\"munbyn-itpp130b\":{\"id\":\"11:22\",\"name\":\"ITPP130B \\\"LE\\\" \xE2\x80\x99\"}}}");
}

TEST(EncodePreferences, ANameThatIsNotUtf8IsWrittenWithReplacementCharacters) {
  DeviceMap devices;
  // The byte FF can't occur in UTF-8. It must come out as EF BF BD, the encoding of U+FFFD, so
  // that the text as a whole can be loaded again.
  devices.set("munbyn-itpp130b", {"id", "bad\xFFname"});
  const std::string text = encodePreferences(kDefaults, devices);
  EXPECT_NE(text.find("bad\xEF\xBF\xBDname"), std::string::npos) << text;
  EXPECT_FALSE(decodePreferences(text).failed);
}

TEST(Preferences, WhatIsSavedLoadsBackTheSame) {
  DeviceMap devices;
  devices.set("phomemo-d520bt", {"A", "D520-BT"});
  devices.set("munbyn-itpp130b", {"B", "ITPP130B"});
  for (const auto& profile : PrinterProfile::all()) {
    for (const auto& size : LabelSize::all()) {
      // Density, speed, trim and dither all differ from the defaults here, so a member lost on the
      // way would load as its default and fail the comparison.
      const auto settings = kDefaults.copyWith({.profile = profile,
                                                .size = size,
                                                .density = 3,
                                                .speed = 6,
                                                .trim = false,
                                                .dither = true});
      const LoadedPreferences loaded = decodePreferences(encodePreferences(settings, devices));
      EXPECT_FALSE(loaded.failed);
      // The loaded settings are optional, and an empty optional never equals a value, so a load
      // that yields no settings fails here without being dereferenced.
      EXPECT_EQ(loaded.settings, settings);
      // Loading returns a plain list of entries, so the map is rebuilt by setting them in list
      // order before the two maps are compared.
      DeviceMap reloaded;
      for (const auto& [key, device] : loaded.devices) reloaded.set(key, device);
      EXPECT_EQ(reloaded, devices);
    }
  }
}

// One stored text and its expected load result. The failure flag is kept apart from the settings
// because they vary independently: "devices":[] fails yet keeps the chosen model, while
// "density":"8" fails with no settings at all.
struct LoadCase {
  const char* what;
  std::string text;
  // Expected settings, or none when loading stopped before they were built.
  std::optional<PrintSettings> settings;
  std::vector<DeviceMap::Entry> devices;
  bool failed;
};

PrintSettings with(PrintSettings::Changes changes) {
  return kDefaults.copyWith(changes);
}

// Wrongly typed members don't all act alike: "profile":2 or "trim":"false" falls back to the
// default, but a density or speed that isn't a number fails the load, and with "speed":null even
// the valid density 3 is lost. Numbers are truncated and clamped: 12.7 gives 12, and -3.9 gives
// speed 1. The size text is split after \x97 because a hex escape would otherwise swallow the 6
// that follows. The binary case passes its length, 6, since its first byte is NUL and would end a
// C string.
std::vector<LoadCase> loadCases() {
  return {
      {"clamped levels", R"({"density":0,"speed":9})", with({.density = 1, .speed = 6}), {}, false},
      {"truncated density",
       R"({"density":12.7,"speed":-3.9})",
       with({.density = 12, .speed = 1}),
       {},
       false},
      {"known model and size",
       "{\"profile\":\"phomemo-d520bt\",\"size\":\"4 \xC3\x97 6 in\"}",
       with({.profile = PrinterProfile::phomemo520, .size = LabelSize::in4x6}),
       {},
       false},
      {"size spelled with an x", R"({"size":"4 x 6 in"})", kDefaults, {}, false},
      {"size with one space less",
       "{\"size\":\"4 \xC3\x97"
       "6 in\"}",
       kDefaults,
       {},
       false},
      {"unknown model", R"({"profile":"phomemo-m110"})", kDefaults, {}, false},
      {"model not a string", R"({"profile":2,"size":null})", kDefaults, {}, false},
      {"trim a string, dither the number 1",
       R"({"trim":"false","dither":1})",
       kDefaults,
       {},
       false},
      {"trim false, dither true",
       R"({"trim":false,"dither":true})",
       with({.trim = false, .dither = true}),
       {},
       false},
      {"empty object", "{}", kDefaults, {}, false},
      {"unknown members are ignored", R"({"gap":7,"copies":50,"x":[[[]]]})", kDefaults, {}, false},
      {"huge and tiny numbers clamp",
       R"({"density":1e300,"speed":-1e300})",
       with({.density = 15, .speed = 1}),
       {},
       false},
      {"negative zero",
       R"({"density":-0.0,"speed":-0})",
       with({.density = 1, .speed = 1}),
       {},
       false},
      {"64-bit integers",
       R"({"density":18446744073709551615,"speed":-9223372036854775808})",
       with({.density = 15, .speed = 1}),
       {},
       false},
      {"device without a string name",
       R"({"devices":{"phomemo-pm241bt":{"id":"A","name":5}}})",
       kDefaults,
       {},
       false},
      {"devices in file order, bad ones skipped",
       R"({"devices":{"z":{"name":"Z","id":"1"},"bad":[],"a":{"id":"2","name":"A","x":1},)"
       R"("none":{"id":"3"}}})",
       kDefaults,
       {{"z", {"1", "Z"}}, {"a", {"2", "A"}}},
       false},
      // Faults.
      {"top level an array", "[1,2]", std::nullopt, {}, true},
      {"top level a string", "\"x\"", std::nullopt, {}, true},
      {"empty file", "", std::nullopt, {}, true},
      {"invalid JSON", "{\"density\":8,", std::nullopt, {}, true},
      {"truncated", "{\"profile\":\"munbyn-itpp", std::nullopt, {}, true},
      {"binary", std::string("\x00\x01\xFF\xFE{}", 6), std::nullopt, {}, true},
      {"not UTF-8 inside a string", "{\"size\":\"\xFF\"}", std::nullopt, {}, true},
      {"density a string", R"({"density":"8"})", std::nullopt, {}, true},
      {"speed null", R"({"density":3,"speed":null})", std::nullopt, {}, true},
      {"density a boolean", R"({"density":true})", std::nullopt, {}, true},
      {"devices an array, settings stay",
       R"({"profile":"phomemo-pm241bt","devices":[]})",
       with({.profile = PrinterProfile::phomemo241}),
       {},
       true},
      {"devices null", R"({"devices":null})", kDefaults, {}, true},
      {"deep nesting, never closed", std::string(100000, '['), std::nullopt, {}, true},
      {"deep nesting, closed",
       std::string(100000, '[') + std::string(100000, ']'),
       std::nullopt,
       {},
       true},
      {"deep nesting in an ignored member",
       "{\"x\":" + std::string(100000, '[') + std::string(100000, ']') + ",\"density\":2}",
       with({.density = 2}),
       {},
       false},
  };
}

TEST(DecodePreferences, LoadsEachKindOfFileAsExpected) {
  for (const LoadCase& c : loadCases()) {
    SCOPED_TRACE(c.what);
    const LoadedPreferences loaded = decodePreferences(c.text);
    EXPECT_EQ(loaded.failed, c.failed);
    EXPECT_EQ(loaded.settings, c.settings);
    // Vector equality depends on order, so this also proves that devices come back in file order,
    // with "z" before "a".
    EXPECT_EQ(loaded.devices, c.devices);
  }
}

TEST(DecodePreferences, NumbersBeyondDoubleRangeAreALoadFailure) {
  // 1e400 is no number a double can hold: the file is refused as unreadable, never clamped
  // from an infinity.
  const LoadedPreferences big = decodePreferences(R"({"density":1e400,"speed":4})");
  // Compare 1e300 in the table above: it is huge but finite, so it clamps to density 15 and the
  // load succeeds.
  EXPECT_TRUE(big.failed);
  EXPECT_FALSE(big.settings.has_value());
}

}  // namespace
}  // namespace pellora
