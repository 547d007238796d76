// The printer models: their facts and which Bluetooth names belong to each.
#include "app/core/printer_profile.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>

#include "app/core/label_size.h"

namespace pellora {
namespace {

// Pins what each printer model reports about itself and which advertised Bluetooth names it
// claims. Fixed facts are compared one by one, then every label width is converted to dots and
// held against the print width of every model. A table of names is run against all three matching
// rules, so a rule that grows too wide shows up as a second model claiming the name. The
// upper-casing helper is tested on its own at the end, with letters outside ASCII and with
// malformed UTF-8.
TEST(PrinterProfile, FactsInListOrder) {
  const auto all = PrinterProfile::all();
  ASSERT_EQ(all.size(), 3u);
  EXPECT_EQ(all[0], PrinterProfile::munbyn);
  EXPECT_EQ(all[1], PrinterProfile::phomemo241);
  EXPECT_EQ(all[2], PrinterProfile::phomemo520);

  EXPECT_EQ(PrinterProfile::munbyn.id(), "munbyn-itpp130b");
  EXPECT_EQ(PrinterProfile::munbyn.label(), "MUNBYN ITPP130B");
  EXPECT_EQ(PrinterProfile::munbyn.printDots(), 864);
  EXPECT_FALSE(PrinterProfile::munbyn.classic());

  EXPECT_EQ(PrinterProfile::phomemo241.id(), "phomemo-pm241bt");
  EXPECT_EQ(PrinterProfile::phomemo241.label(), "Phomemo PM-241-BT");
  EXPECT_EQ(PrinterProfile::phomemo241.printDots(), 816);
  EXPECT_TRUE(PrinterProfile::phomemo241.classic());

  EXPECT_EQ(PrinterProfile::phomemo520.id(), "phomemo-d520bt");
  EXPECT_EQ(PrinterProfile::phomemo520.label(), "Phomemo D520-BT");
  EXPECT_EQ(PrinterProfile::phomemo520.printDots(), 816);
  EXPECT_TRUE(PrinterProfile::phomemo520.classic());

  EXPECT_NE(PrinterProfile::phomemo241, PrinterProfile::phomemo520);
}

TEST(PrinterProfile, TransportFactsOfEachModel) {
  const LowEnergyFacts* munbyn = PrinterProfile::munbyn.lowEnergy();
  // This has to be an ASSERT: the lines below dereference the pointer, and an EXPECT would carry
  // on with null.
  ASSERT_NE(munbyn, nullptr);
  EXPECT_EQ(munbyn->service, "49535343-fe7d-4ae5-8fa9-9fafd205e455");
  EXPECT_EQ(munbyn->characteristic, "49535343-8841-43f4-a8d4-ecbe34729bb3");
  EXPECT_EQ(munbyn->mtuAskedFor, 185);
  EXPECT_EQ(munbyn->mtuFallback, 23);
  EXPECT_EQ(munbyn->chunkCeiling, 180u);
  EXPECT_EQ(munbyn->smallChunkMarker, "_LE");
  EXPECT_EQ(munbyn->smallChunkCeiling, 120u);
  EXPECT_TRUE(PrinterProfile::munbyn.segmentedSerialPrefixes().empty());
  EXPECT_FALSE(PrinterProfile::munbyn.alwaysSegmented());

  // The two models that report classic() as true have no Low Energy facts, so a caller must check
  // the pointer for null before reading through it.
  EXPECT_EQ(PrinterProfile::phomemo241.lowEnergy(), nullptr);
  EXPECT_EQ(PrinterProfile::phomemo520.lowEnergy(), nullptr);
  EXPECT_FALSE(PrinterProfile::phomemo241.alwaysSegmented());
  EXPECT_TRUE(PrinterProfile::phomemo520.alwaysSegmented());

  for (const PrinterProfile profile : PrinterProfile::all()) {
    SCOPED_TRACE(std::string(profile.id()));
    // A model must recognise its own typical name, so a change to either the name or the matching
    // rule has to keep the two in step.
    EXPECT_TRUE(profile.matches(profile.typicalName()));
  }
}

TEST(PrinterProfile, EveryLabelSizeFitsEveryModel) {
  for (const auto& size : LabelSize::all()) {
    // Millimetres to dots: × 8, halves away from zero.
    const auto dots = static_cast<int>(std::round(size.width() * 8));
    for (const auto& profile : PrinterProfile::all()) {
      EXPECT_LE(dots, profile.printDots()) << size.name() << " on " << profile.label();
    }
  }
}

// A device name and the verdict expected from each model's rule. No row has more than one true
// flag, and a row with none is a name that no model may claim.
struct NameCase {
  const char* name;
  bool munbyn;
  bool pm241;
  bool d520;
};

class NameRules : public testing::TestWithParam<NameCase> {};

// Runs once for each row of the table below. All three rules are checked even when one fails, so a
// single run shows every model that judged the name wrongly.
TEST_P(NameRules, DecideTheModel) {
  const NameCase& c = GetParam();
  EXPECT_EQ(PrinterProfile::munbyn.matches(c.name), c.munbyn) << "munbyn";
  EXPECT_EQ(PrinterProfile::phomemo241.matches(c.name), c.pm241) << "PM-241";
  EXPECT_EQ(PrinterProfile::phomemo520.matches(c.name), c.d520) << "D520";
}

// Near misses sit beside the accepted names to mark the edges of each rule. "PM-241_" may end in a
// separator, but "PM-2410" goes on with a digit and "PM--241" doubles the separator. "QR380A"
// needs its hyphen. "D52-X" and "D52_0001" pass while "D52 X" does not. The endings PRO and WF
// turn a name away in either case, even after a valid start such as "PM-241-BT".
INSTANTIATE_TEST_SUITE_P(
    Names, NameRules,
    testing::Values(
        // Low Energy model: "ITPP130B" anywhere, any case.
        NameCase{"Munbyn itpp130b printer", true, false, false},
        NameCase{"ITP130B", false, false, false}, NameCase{"ITPP130B_LE", true, false, false},
        NameCase{"xITPP130Bx", true, false, false},
        // PM-241.
        NameCase{"PM-241-BT", false, true, false}, NameCase{"pm-241-bt", false, true, false},
        NameCase{"PM241", false, true, false}, NameCase{"PM_241 BT-1A2B", false, true, false},
        NameCase{"PM 241 BT", false, true, false}, NameCase{"PM-241_", false, true, false},
        NameCase{"PM-2410", false, false, false}, NameCase{"PM241BTX", false, false, false},
        NameCase{"PM--241", false, false, false}, NameCase{" PM-241", false, false, false},
        NameCase{"QR380A-1234", false, true, false}, NameCase{"qr380a-", false, true, false},
        NameCase{"QR380A", false, false, false}, NameCase{"PM-241-PRO", false, false, false},
        NameCase{"PM-241-BT wf", false, false, false},
        // D520.
        NameCase{"D520", false, false, true}, NameCase{"D520BT", false, false, true},
        NameCase{"D520-BT", false, false, true}, NameCase{"D520-BT 1234", false, false, true},
        NameCase{"d520_bt", false, false, true}, NameCase{"D52_0001", false, false, true},
        NameCase{"D52-X", false, false, true}, NameCase{"D52 X", false, false, false},
        NameCase{"D5200", false, false, false}, NameCase{"D520WF", false, false, false},
        NameCase{"D520-BT-Pro", false, false, false},
        // A line break is not the end of the name.
        NameCase{"D520\nX", false, false, false}, NameCase{"D520\n", false, false, false},
        NameCase{"", false, false, false},
        // Letters whose upper case is ASCII count as those letters.
        NameCase{"\xC4\xB1tpp130b", true, false, false},           // dotless i
        NameCase{"D520 w\xEF\xAC\x80", false, false, false},       // "wﬀ" reads WFF
        NameCase{"D520 p\xC5\xBF", false, false, true},            // "pſ" reads PS, no PRO
        NameCase{"D520 \xEF\xAC\x81le pro", false, false, false},  // ligature, then PRO
        // Other characters never match and never break the rule.
        NameCase{"D520 \xC3\xA9t\xC3\xA9", false, false, true},
        NameCase{"D520\xC3\xA9", false, false, false},
        NameCase{"D520 \xFF\xFE", false, false, true}));  // not UTF-8

TEST(UpperCaseForMatching, RaisesAsciiAndSpecialLettersAndKeepsTheRest) {
  EXPECT_EQ(upperCaseForMatching("abc-xyz 09"), "ABC-XYZ 09");
  // The sharp s (C3 9F) becomes two letters, SS. The literal is split before the e because e is a
  // hex digit and would be read as part of the escape.
  EXPECT_EQ(upperCaseForMatching("stra\xC3\x9F"
                                 "e"),
            "STRASSE");
  EXPECT_EQ(upperCaseForMatching("\xEF\xAC\x83"), "FFI");
  // The capital of é is not ASCII, so the letter stays as it is, in lower case.
  EXPECT_EQ(upperCaseForMatching("\xC3\xA9"), "\xC3\xA9");
  // E2 82 is the start of a three-byte sequence with its last byte gone. Malformed bytes must pass
  // through unchanged, neither dropped nor replaced.
  EXPECT_EQ(upperCaseForMatching("\xE2\x82"), "\xE2\x82");  // cut short
  EXPECT_EQ(upperCaseForMatching("\xC0\xAF"), "\xC0\xAF");  // overlong
}

}  // namespace
}  // namespace pellora
