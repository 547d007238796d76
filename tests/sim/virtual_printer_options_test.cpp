// The options of "virtual:OPTIONS" printers: what each sets, and options of the other kind of
// link refused for a model.
#include <gtest/gtest.h>

#include <stdexcept>
#include <string>

#include "sim/rig/virtual_bluetooth.h"

namespace pellora::sim {
namespace {

using namespace std::chrono_literals;

// Parsed without a profile, one text may mix options of both links. latency=40 sets three fields
// and drop-after=3 sets two, while silent is checked on the classic side.
TEST(VirtualPrinterOptions, LatencyAndDropsApplyToEveryWriteOfBothKinds) {
  const VirtualPrinterOptions options =
      parseVirtualPrinterOptions("latency=40,drop-after=3,silent");
  EXPECT_EQ(options.classic.latency, 40ms);
  EXPECT_EQ(options.lowEnergy.writeTime, 40ms);
  EXPECT_EQ(options.lowEnergy.writeWithoutResponseTime, 40ms);
  EXPECT_EQ(options.classic.dropAfterFrames, 3);
  EXPECT_EQ(options.lowEnergy.dropAfterWrites, 3);
  EXPECT_FALSE(options.classic.acknowledges);
}

TEST(VirtualPrinterOptions, OptionsOfTheOtherLinkAreRefusedForAModel) {
  struct Case {
    std::string text;
    PrinterProfile profile;
    std::string failure;  // empty: accepted
  };
  const std::string toMunbyn =
      " applies only to classic Bluetooth printers, not to the MUNBYN ITPP130B.";
  const std::string toD520 =
      " applies only to Bluetooth Low Energy printers, not to the Phomemo D520-BT.";
  // The first rows show that latency, drop-after and off suit both kinds of link. In
  // latency=5,reject=2 the message names the refused option alone, not the whole text. An unknown
  // name gets a message of its own, without the model.
  const std::vector<Case> cases = {
      {"latency=5,drop-after=2,off", PrinterProfile::munbyn, ""},
      {"latency=5,drop-after=2,off", PrinterProfile::phomemo520, ""},
      {"reject=1,silent,cover-open", PrinterProfile::phomemo241, ""},
      {"mtu=20,name=X,write-only-with-response,not-writable", PrinterProfile::munbyn, ""},
      {"latency=5,reject=2", PrinterProfile::munbyn, "Virtual printer option reject=2" + toMunbyn},
      {"silent", PrinterProfile::munbyn, "Virtual printer option silent" + toMunbyn},
      {"cover-open", PrinterProfile::munbyn, "Virtual printer option cover-open" + toMunbyn},
      {"mtu=none", PrinterProfile::phomemo520, "Virtual printer option mtu=none" + toD520},
      {"name=P", PrinterProfile::phomemo520, "Virtual printer option name=P" + toD520},
      {"not-writable", PrinterProfile::phomemo520, "Virtual printer option not-writable" + toD520},
      {"bogus", PrinterProfile::munbyn, "Invalid virtual printer option: bogus"},
  };
  for (const Case& c : cases) {
    try {
      parseVirtualPrinterOptions(c.text, c.profile);
      // Reached when the parser accepts the text. A row that expects a failure then fails here,
      // because its message is not empty; without this check a missing exception would pass
      // unnoticed.
      EXPECT_EQ(c.failure, "") << c.text;
    } catch (const std::invalid_argument& error) {
      // An accepted row that throws fails here, since its expected text is empty. Another
      // exception type is not caught and fails the test.
      EXPECT_EQ(error.what(), c.failure) << c.text;
    }
  }
}

}  // namespace
}  // namespace pellora::sim
