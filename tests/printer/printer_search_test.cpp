// The real printers pellora-printer lists as devices: the models recognised from the names the
// system's Bluetooth reports, the entries of PAPPL's device list, and the search on the simulated
// classic-Bluetooth system and Low Energy client, on virtual time.
#include "printer/printer_search.h"

#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/services/bluetooth/simulated_low_energy_client.h"
#include "async/virtual_loop.h"
#include "plugin/os/simulated/simulated_bluetooth.h"

namespace pellora::printer {
namespace {

using namespace std::chrono_literals;
using kelvaro::os::OsError;
using kelvaro::os::SimulatedBluetooth;
using kelvaro::os::SimulatedDevice;

TEST(PrinterSearch, RecognisesTheModelOfEachKindOfLinkByItsName) {
  struct Case {
    const char* name;
    bool classic;
    std::optional<PrinterProfile> model;
  };
  // A suffix such as "_0001" or " Office" still leaves the model recognisable, but " PRO" names
  // another model and must not match.
  const Case cases[] = {
      {"PM-241-BT", true, PrinterProfile::phomemo241},
      {"PM-241-BT_0001", true, PrinterProfile::phomemo241},
      {"D520-BT", true, PrinterProfile::phomemo520},
      {"D520-BT Office", true, PrinterProfile::phomemo520},
      // A Low Energy model's name on a classic device, and the other way round: not ours.
      {"ITPP130B", true, std::nullopt},
      {"PM-241-BT", false, std::nullopt},
      {"ITPP130B", false, PrinterProfile::munbyn},
      {"MUNBYN ITPP130B_LE", false, PrinterProfile::munbyn},
      // Other devices, and the models' relatives the window does not take either.
      {"Keyboard K380", true, std::nullopt},
      {"PM-241-BT PRO", true, std::nullopt},
      {"", true, std::nullopt},
      {"", false, std::nullopt},
      {"Pixel 7", false, std::nullopt},
  };
  for (const Case& c : cases) {
    // The message adds the kind of link because some names, such as "PM-241-BT", occur once for
    // each kind.
    EXPECT_EQ(modelNamed(c.name, c.classic), c.model) << c.name << (c.classic ? " classic" : "");
  }
}

// An entry holds the device URI, the text shown to people and an IEEE 1284 style device ID, whose
// MDL field repeats the model part of the URI.
TEST(PrinterSearch, ListsEachPrinterUnderItsSchemeWithAReadableName) {
  EXPECT_EQ(deviceEntry({PrinterProfile::phomemo241, "DC:0D:30:00:00:01", "PM-241-BT_0001"}),
            (DeviceEntry{"pellora-bt://phomemo-pm241bt/DC:0D:30:00:00:01",
                         "PM-241-BT_0001 (Phomemo PM-241-BT, DC:0D:30:00:00:01)",
                         "MFG:Pellora;MDL:phomemo-pm241bt;CMD:PELLORA;"}));
  // The name comes from the device and may hold control characters. The newline and the escape
  // each become one space, so "ITPP130B" is followed by two spaces and the printable rest, "[2J".
  EXPECT_EQ(deviceEntry({PrinterProfile::munbyn, "DC:0D:30:00:00:10", "ITPP130B\n\x1b[2J"}),
            (DeviceEntry{"pellora-ble://munbyn-itpp130b/DC:0D:30:00:00:10",
                         "ITPP130B  [2J (MUNBYN ITPP130B, DC:0D:30:00:00:10)",
                         "MFG:Pellora;MDL:munbyn-itpp130b;CMD:PELLORA;"}));
  // A virtual printer has no address, so its text is built from the model's name alone.
  EXPECT_EQ(virtualDeviceEntry(PrinterProfile::phomemo520),
            (DeviceEntry{"pellora-bt://phomemo-d520bt/virtual", "Phomemo D520-BT (virtual)",
                         "MFG:Pellora;MDL:phomemo-d520bt;CMD:PELLORA;"}));
}

// The order of the members matters: the loop comes first because the others are built on it, and
// the search comes last because it uses all three. They are destroyed in reverse.
class PrinterSearchOnBluetooth : public testing::Test {
 protected:
  VirtualLoop loop;
  // Shared with the search, while the tests keep their own handle to add devices after the search
  // has been built.
  std::shared_ptr<SimulatedBluetooth> classic = std::make_shared<SimulatedBluetooth>(loop);
  SimulatedLowEnergyClient lowEnergy{loop};
  PrinterSearch search{loop, classic, lowEnergy};
};

// Two of the five pass. The keyboard fails by its name, the third device is not paired, and the
// last has a classic model's name but is a Low Energy device.
TEST_F(PrinterSearchOnBluetooth, ListsThePairedClassicPrintersOfTheModelsOnly) {
  // The number's hexadecimal digits are the address: 0xDC0D30000001 is listed as
  // "DC:0D:30:00:00:01".
  classic->AddDevice(0xDC0D30000001, SimulatedDevice{.name = "PM-241-BT_0001"});
  classic->AddDevice(0xDC0D30000002, SimulatedDevice{.name = "Keyboard K380"});
  classic->AddDevice(0xDC0D30000003, SimulatedDevice{.name = "D520-BT", .paired = false});
  classic->AddDevice(0xDC0D30000004, SimulatedDevice{.name = "D520-BT"});
  classic->AddDevice(0xDC0D30000005, SimulatedDevice{.name = "PM-241-BT", .low_energy = true});
  EXPECT_EQ(search.pairedClassic(),
            (std::vector<FoundPrinter>{
                {PrinterProfile::phomemo241, "DC:0D:30:00:00:01", "PM-241-BT_0001"},
                {PrinterProfile::phomemo520, "DC:0D:30:00:00:04", "D520-BT"}}));
}

// The system's error must not leave pairedClassic(): the caller gets an empty list instead of an
// exception.
TEST_F(PrinterSearchOnBluetooth, FindsNoClassicPrinterWhenTheSystemCannotListThem) {
  classic->AddDevice(0xDC0D30000001, SimulatedDevice{.name = "PM-241-BT"});
  // The literal does not fit a signed 32-bit integer, hence the explicit cast.
  classic->FailPairedDevices(OsError(static_cast<std::int32_t>(0x8007048F), "The device is off."));
  EXPECT_TRUE(search.pairedClassic().empty());
}

TEST_F(PrinterSearchOnBluetooth, ListsTheLowEnergyPrintersHeardDuringAShortScan) {
  // Only the first of these four is listed: the others have another device's name, an address that
  // cannot be read, and no name at all.
  lowEnergy.addAdvertiser("DC:0D:30:00:00:10", "ITPP130B_1A2B");
  lowEnergy.addAdvertiser("DC:0D:30:00:00:11", "Pixel 7");
  lowEnergy.addAdvertiser("not an address", "ITPP130B");
  lowEnergy.addAdvertiser("DC:0D:30:00:00:12", std::nullopt);
  // Heard late in the scan, renamed since: listed once, with its latest name.
  loop.schedule(loop.now() + PrinterSearch::kScanTime - 500ms, [this] {
    // The address is given in lower case and expected in upper case in the result. Both sightings
    // share it, so they make one entry.
    lowEnergy.sight("dc:0d:30:00:00:13", "ITPP130B");
    lowEnergy.sight("dc:0d:30:00:00:13", "MUNBYN ITPP130B");
  });
  // Heard only after the scan: not listed.
  loop.schedule(loop.now() + PrinterSearch::kScanTime + 1ms,
                [this] { lowEnergy.sight("DC:0D:30:00:00:14", "ITPP130B"); });
  const TimePoint started = loop.now();
  // Runs the search to its end on virtual time, so the scan's length costs the test no real
  // waiting.
  const auto found = loop.run(search.lowEnergy());
  EXPECT_EQ(found, (std::vector<FoundPrinter>{
                       {PrinterProfile::munbyn, "DC:0D:30:00:00:10", "ITPP130B_1A2B"},
                       {PrinterProfile::munbyn, "DC:0D:30:00:00:13", "MUNBYN ITPP130B"}}));
  // The search must listen for the full scan time even though a printer was there from the start,
  // and must end less than a second after it.
  EXPECT_GE(loop.now() - started, PrinterSearch::kScanTime);
  EXPECT_LT(loop.now() - started, PrinterSearch::kScanTime + 1s);
  // The scan must not be left running once the result is there.
  EXPECT_FALSE(lowEnergy.scanning());
}

TEST_F(PrinterSearchOnBluetooth, FindsNoLowEnergyPrinterWhenTheScanCannotStart) {
  lowEnergy.addAdvertiser("DC:0D:30:00:00:10", "ITPP130B");
  // Makes the scan fail to start, although a matching printer is advertising: the search must then
  // end with an empty list and no exception.
  lowEnergy.options().scanFailure = "The Bluetooth adapter is powered off.";
  EXPECT_TRUE(loop.run(search.lowEnergy()).empty());
  EXPECT_FALSE(lowEnergy.scanning());
}

}  // namespace
}  // namespace pellora::printer
