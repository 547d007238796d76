// Choosing a printer per model, searching, pairing and the printer report.
#include <QImage>

#include "app/core/print_problem.h"
#include "app/services/operating_system.h"
#include "tests/controller/controller_fixture.h"

namespace pellora {
namespace {

using namespace std::chrono_literals;

// Runs the app's controller against simulated printers to check which ones a search lists for the
// chosen model, how a choice is kept and what the printer report says. Each test hands controller
// tasks to the loop, which drives them on virtual time, and then compares the state the controller
// exposes. The model comes first where it matters, since search results, the chosen device and the
// report all depend on it.
class PrinterChoice : public Controller {
 protected:
  // Replaces only the profile in a copy of the current settings and runs the update to its end, so
  // the calls after it already see the new model.
  void useModel(PrinterProfile profile) {
    loop_.run(controller_.updateSettings(controller_.settings().copyWith({.profile = profile})));
  }
};

TEST_F(PrinterChoice, ALowEnergySearchListsTheModelsPrintersAndClearsAnEarlierStatus) {
  useModel(PrinterProfile::munbyn);
  // With no printer added yet, this search leaves the status text that the second search has to
  // clear.
  loop_.run(controller_.findPrinters());
  EXPECT_EQ(controller_.statusText(),
            "No printer found. Turn it on, keep it nearby and close other printing apps.");
  EXPECT_TRUE(controller_.found().empty());

  const PrinterDevice first = bluetooth_.addPrinter(PrinterProfile::munbyn);
  // Neither a device with a foreign name nor one without a name may reach the result.
  bluetooth_.lowEnergy().addAdvertiser("00:11:22:33:44:55", "Headphones");
  bluetooth_.lowEnergy().addAdvertiser("00:11:22:33:44:56", std::nullopt);
  // Same model under another advertised name, which the search has to accept as well.
  const PrinterDevice second = bluetooth_.addPrinter(
      PrinterProfile::munbyn, sim::parseVirtualPrinterOptions("name=ITPP130B_LE"));
  const TimePoint start = loop_.now();
  loop_.run(controller_.findPrinters());
  EXPECT_GE(loop_.now() - start, 8s);
  EXPECT_EQ(controller_.found(), (std::vector<PrinterDevice>{first, second}));
  EXPECT_FALSE(controller_.statusText().has_value());
  EXPECT_FALSE(controller_.searching());
}

TEST_F(PrinterChoice, AClassicSearchListsThePairedPrintersOfTheModel) {
  useModel(PrinterProfile::phomemo241);
  loop_.run(controller_.findPrinters());
  EXPECT_EQ(controller_.statusText(),
            "No paired printer found. Pair this exact model in Bluetooth settings, then search "
            "again.");
  const PrinterDevice first = bluetooth_.addPrinter(PrinterProfile::phomemo241);
  // This printer and the next must be left out for different reasons: one is another model, the
  // other is the right model but not paired.
  bluetooth_.addPrinter(PrinterProfile::phomemo520);
  bluetooth_.addPrinter(PrinterProfile::phomemo241, sim::parseVirtualPrinterOptions("unpaired"));
  const PrinterDevice second = bluetooth_.addPrinter(PrinterProfile::phomemo241);
  const TimePoint start = loop_.now();
  loop_.run(controller_.findPrinters());
  // The paired devices only: no radio search, no waiting.
  EXPECT_EQ(loop_.now(), start);
  EXPECT_EQ(controller_.found(), (std::vector<PrinterDevice>{first, second}));
  EXPECT_FALSE(controller_.statusText().has_value());
}

TEST_F(PrinterChoice, AClassicSearchThatTheSystemCannotServeShowsTheSearchError) {
  useModel(PrinterProfile::phomemo241);
  // A matching printer exists, so the empty list below comes from the failed lookup and not from a
  // lack of printers.
  bluetooth_.addPrinter(PrinterProfile::phomemo241);
  bluetooth_.classic().FailPairedDevices(::kelvaro::os::OsError(
      static_cast<std::int32_t>(0x8007048F), "The device is not connected."));
  loop_.run(controller_.findPrinters());
  EXPECT_EQ(controller_.errorText(),
            "Cannot search for printers. Turn on Bluetooth and allow nearby-device access.");
  EXPECT_TRUE(controller_.found().empty());
  // The flag has to fall after a failure too, because a running search blocks further searches,
  // selection and pairing.
  EXPECT_FALSE(controller_.searching());
}

TEST_F(PrinterChoice, PairingThatCannotBeShownPointsToTheSystemSettings) {
  loop_.run(controller_.openPairing());
  EXPECT_EQ(controller_.errorText(),
            "Open your device\u2019s Bluetooth settings and pair the printer there.");
}

TEST_F(PrinterChoice, SearchSelectAndPairDoNothingWhileASearchRuns) {
  useModel(PrinterProfile::munbyn);
  // Started without waiting, so the test goes on while the search, at least eight seconds long for
  // this model, is still running.
  spawn(loop_, controller_.findPrinters());
  ASSERT_TRUE(controller_.searching());
  // Taken after the search has started, so that announcements made at its start don't count.
  const int before = announcements_;
  loop_.run(controller_.findPrinters());
  loop_.run(controller_.selectDevice({"C4:7F:0E:00:00:09", "ITPP130B"}));
  loop_.run(controller_.openPairing());
  EXPECT_EQ(announcements_, before);
  EXPECT_FALSE(controller_.device().has_value());
  // Nine seconds outlast the search, so it ends before the fixture goes away.
  loop_.advance(9s);
  EXPECT_FALSE(controller_.searching());
}

TEST_F(PrinterChoice, EachModelKeepsItsPrinterAcrossSwitchesAndRestarts) {
  useModel(PrinterProfile::phomemo241);
  loop_.run(controller_.selectDevice({"DC:0D:30:00:00:01", "PM-241-BT"}));
  useModel(PrinterProfile::phomemo520);
  EXPECT_FALSE(controller_.device().has_value());
  loop_.run(controller_.selectDevice({"DC:0D:30:00:00:02", "D520-BT"}));
  useModel(PrinterProfile::phomemo241);
  EXPECT_EQ(controller_.device(), (PrinterDevice{"DC:0D:30:00:00:01", "PM-241-BT"}));

  // A second controller on the same folder plays the restart: it learns the model and both devices
  // from what the first one saved.
  LabelController restarted(loop_, folder_, picker_, bluetooth_.lowEnergy());
  loop_.run(restarted.initialize());
  EXPECT_EQ(restarted.device(), (PrinterDevice{"DC:0D:30:00:00:01", "PM-241-BT"}));
  EXPECT_EQ(restarted.devices().size(), 2u);
  EXPECT_NE(fileContent().find("\"D520-BT\""), std::string::npos);
}

TEST_F(PrinterChoice, TheReportFollowsTheLastClassicConnection) {
  useModel(PrinterProfile::phomemo241);
  EXPECT_FALSE(controller_.printerReport().has_value()) << "no connection yet";

  loop_.run(controller_.addTestLabel());
  const PrinterDevice device = bluetooth_.addPrinter(PrinterProfile::phomemo241);
  loop_.run(controller_.selectDevice(device));
  loop_.run(controller_.printLabels());
  const OperatingSystem system = currentOperatingSystem();
  const std::string head = "Pellora printer report\n" + system.name + " " + system.version +
                           "\nModel: Phomemo PM-241-BT \u00B7 100 \u00D7 150 mm\n";
  const std::string link = *controller_.printer().report();
  EXPECT_EQ(controller_.printerReport(),
            head + "Bluetooth name: PM-241-BT\n" +
                "Result: Sent 1 label to the printer. Check the paper.\n" + link);
  // Six line breaks separate seven lines, as the last line has none.
  EXPECT_EQ(std::count(link.begin(), link.end(), '\n'), 6) << "seven lines";
  // The first line has 34 characters; its line break and two letters of the next line make 37.
  EXPECT_EQ(link.substr(0, 37), "Link: frames with acknowledgements\nBI");

  // An error wins over the status line.
  LabelControllerProbe::error(controller_, std::make_exception_ptr(PrintProblem("Broken")), "");
  EXPECT_NE(controller_.printerReport()->find("\nResult: Broken\n"), std::string::npos);
  controller_.clearError();

  // Another classic model without a chosen printer: the report stays, without a name.
  useModel(PrinterProfile::phomemo520);
  const auto other = controller_.printerReport();
  ASSERT_TRUE(other.has_value());
  EXPECT_EQ(other->find("Bluetooth name: "), std::string::npos);
  EXPECT_NE(other->find("Model: Phomemo D520-BT"), std::string::npos);

  // The Low Energy model has none, even after a run.
  useModel(PrinterProfile::munbyn);
  EXPECT_FALSE(controller_.printerReport().has_value());
}

}  // namespace
}  // namespace pellora
