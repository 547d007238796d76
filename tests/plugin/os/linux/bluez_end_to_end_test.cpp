// The classic path end to end on the BlueZ back-end: a PM-241-BT paired on the stand-in bus is
// found by the printer search, and a real PDF, rendered as the app renders it, is printed dot for
// dot through the Kelvaro client, the plug-in, real D-Bus calls and a real file descriptor into a
// virtual printer. Also: pairing through the plug-in with a PIN typed at its prompt, unpairing,
// and a link the printer drops in the middle of a label. Also what a window session does again and
// again: two print runs to the same printer, and unpairing then pairing it again.
#include <QBuffer>
#include <QPainter>
#include <QPdfWriter>
#include <algorithm>

#include "app/core/label_encoding.h"
#include "app/core/phomemo_link.h"
#include "app/core/print_problem.h"
#include "app/core/print_settings.h"
#include "app/services/bluetooth/bluetooth_printer.h"
#include "app/services/bluetooth/simulated_low_energy_client.h"
#include "app/services/rendering/label_renderer.h"
#include "engine/headless_host.h"
#include "kelvaro/kelvaro.h"
#include "kelvaro/src/channels/accessory_channels.h"
#include "kelvaro/src/channels/platform_error.h"
#include "plugin/kelvaro_plugin.h"
#include "plugin/pin_prompt.h"
#include "tests/plugin/os/linux/bluez_fixture.h"
#include "tests/support/same_dots.h"

namespace kelvaro::os::bluez::testing {
namespace {

using pellora::BluetoothPrinter;
using pellora::MonoBitmap;
using pellora::PrinterDevice;
using pellora::PrinterProfile;

// A two-page A6 PDF whose pages differ: page n has a block n tenths across.
std::vector<std::uint8_t> twoPagePdf() {
  QByteArray bytes;
  {
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    QPdfWriter writer(&buffer);
    writer.setPageSize(QPageSize(QPageSize::A6));
    writer.setResolution(72);
    QPainter painter(&writer);
    for (int n = 1; n <= 2; ++n) {
      if (n > 1) writer.newPage();
      painter.fillRect(0, 0, 29 * n, 40, Qt::black);
      painter.fillRect(100, 150 + 20 * n, 60, 30, Qt::black);
    }
  }
  return {bytes.begin(), bytes.end()};
}

// As a print run does: connect, one send per label with the link's raster mode, disconnect.
pellora::Task<void> printLabels(BluetoothPrinter& printer, PrinterDevice device,
                                PrinterProfile profile, std::vector<MonoBitmap> labels) {
  co_await printer.connect(std::move(device), profile);
  const bool segmented = printer.link() != nullptr && printer.link()->segmented();
  const auto settings = pellora::PrintSettings().copyWith({.profile = profile});
  for (const MonoBitmap& label : labels) {
    co_await printer.send(
        pellora::encodeLabel(label, settings, segmented), [] { return false; }, [](double) {});
  }
  co_await printer.disconnect();
}

// The PIN the user types at the plug-in's prompt, and what was asked.
class TypedPin final : public PinPrompt {
 public:
  explicit TypedPin(std::string pin) : pin_(std::move(pin)) {}
  void GetPin(std::function<void(std::string)> done) override {
    ++asked;
    done(pin_);
  }
  void ConfirmPin(const std::string&, std::function<void(bool)> done) override {
    ++asked;
    done(true);
  }
  int asked = 0;

 private:
  std::string pin_;
};

// The plug-in on the BlueZ back-end in a headless host, with the application's client attached.
class ThroughThePlugin : public Bluez {
 protected:
  void SetUp() override {
    Bluez::SetUp();
    if (HasFatalFailure()) return;
    host_ = std::make_unique<pellora::engine::HeadlessHost>(loop_);
    RegisterWithRegistrar(host_->registrarForPlugin("KelvaroPluginCApi"), bluetooth_, pin_);
    host_->window().show();
    pellora::kelvaro::Kelvaro::attach(host_->messenger());
  }

  void TearDown() override {
    if (host_ != nullptr) {
      pellora::kelvaro::Kelvaro::detach();
      host_.reset();
    }
    Bluez::TearDown();
  }

  std::shared_ptr<TypedPin> pin_ = std::make_shared<TypedPin>("1234");
  std::unique_ptr<pellora::engine::HeadlessHost> host_;
};

TEST_F(ThroughThePlugin, APairedPm241FoundByTheSearchPrintsARealPdfDotForDot) {
  bus_.addPrinter(kPrinter, "PM-241-BT", true);
  bus_.addPrinter("DC:0D:30:A1:B2:C4", "D520-BT", true);
  bus_.addPrinter("DC:0D:30:A1:B2:C5", "PM-241-BT", false);
  const auto settings = pellora::PrintSettings().copyWith({.profile = PrinterProfile::phomemo241});
  pellora::LabelRenderer renderer(loop_);
  const auto pages = run(renderer.render(
      {"1:0", "labels.pdf", std::make_shared<const std::vector<std::uint8_t>>(twoPagePdf())},
      settings));
  ASSERT_EQ(pages.size(), 2u);
  ASSERT_NE(pages[0].bitmap.pixels(), pages[1].bitmap.pixels());

  pellora::SimulatedLowEnergyClient radio(loop_);
  BluetoothPrinter printer(loop_, radio);
  const auto found = run(printer.find(PrinterProfile::phomemo241));
  ASSERT_EQ(found.size(), 1u);
  EXPECT_EQ(found[0].id, kPrinter);
  EXPECT_EQ(found[0].name, "PM-241-BT");

  run(printLabels(printer, found[0], PrinterProfile::phomemo241,
                  {pages[0].bitmap, pages[1].bitmap, pages[0].bitmap}));
  const auto* virtualPrinter = bus_.printer(kPrinter);
  ASSERT_NE(virtualPrinter, nullptr);
  ASSERT_TRUE(virtualPrinter->errors().empty()) << virtualPrinter->errors().front();
  ASSERT_EQ(virtualPrinter->labels().size(), 3u);
  for (std::size_t i = 0; i < 3; ++i) {
    SCOPED_TRACE(i);
    ASSERT_NO_FATAL_FAILURE(pellora::test_support::expectSameDots(
        virtualPrinter->labels()[i].bitmap(), pages[i % 2].bitmap));
  }
  ASSERT_TRUE(printer.report().has_value());
  EXPECT_NE(printer.report()->find("Serial number: Q241E2B1000"), std::string::npos);
  EXPECT_EQ(bus_.connections(kPrinter), 1);
}

TEST_F(ThroughThePlugin, TwoPrintRunsInOneSessionBothReachThePrinter) {
  bus_.addPrinter(kPrinter, "PM-241-BT", true);
  const MonoBitmap first(384, 200, std::vector<std::uint8_t>(384 * 200, 0));
  std::vector<std::uint8_t> stripes(384 * 120, 1);
  for (std::size_t dot = 0; dot < stripes.size(); dot += 3) stripes[dot] = 0;
  const MonoBitmap second(384, 120, std::move(stripes));
  pellora::SimulatedLowEnergyClient radio(loop_);
  BluetoothPrinter printer(loop_, radio);
  const auto found = run(printer.find(PrinterProfile::phomemo241));
  ASSERT_EQ(found.size(), 1u);
  for (int runNumber = 1; runNumber <= 2; ++runNumber) {
    SCOPED_TRACE(runNumber);
    const MonoBitmap& label = runNumber == 1 ? first : second;
    run(printLabels(printer, found[0], PrinterProfile::phomemo241, {label}));
    ASSERT_EQ(bus_.connections(kPrinter), runNumber);
    const auto* virtualPrinter = bus_.printer(kPrinter);
    ASSERT_NE(virtualPrinter, nullptr);
    ASSERT_TRUE(virtualPrinter->errors().empty()) << virtualPrinter->errors().front();
    ASSERT_EQ(virtualPrinter->labels().size(), 1u);
    ASSERT_NO_FATAL_FAILURE(
        pellora::test_support::expectSameDots(virtualPrinter->labels()[0].bitmap(), label));
    // The run's disconnect ended BlueZ's link too.
    EXPECT_TRUE(spinUntil([&] { return bus_.openLinks(kPrinter) == 0; }));
  }
}

TEST_F(ThroughThePlugin, APrinterUnpairedCanBePairedAgainAndUnpairingTwiceSaysItIsNotPaired) {
  bus_.addPrinter(kPrinter, "PM-241-BT", true, "pin:1234");
  pellora::kelvaro::AccessoryPlatformChannel accessories(host_->messenger());
  run(accessories.unpair(kPrinter));
  EXPECT_TRUE(run(accessories.getPairedDevices()).empty());
  try {
    run(accessories.unpair(kPrinter));
    FAIL() << "unpaired twice";
  } catch (const pellora::kelvaro::PlatformError& error) {
    EXPECT_EQ(error.code(), "Device is not paired");
  }
  EXPECT_EQ(run(accessories.pair(kPrinter)), std::optional<bool>(true));
  EXPECT_EQ(pin_->asked, 1);
  const auto paired = run(accessories.getPairedDevices());
  ASSERT_EQ(paired.size(), 1u);
  EXPECT_EQ(paired[0].address, kPrinter);

  // A printer BlueZ has not seen since it started is found for pairing too.
  bus_.addPrinter("DC:0D:30:A1:B2:C4", "D520-BT", false);
  bus_.forgetDevice("DC:0D:30:A1:B2:C4");
  EXPECT_EQ(run(accessories.pair("DC:0D:30:A1:B2:C4")), std::optional<bool>(true));
  // One that is out of reach is not.
  try {
    run(accessories.pair("DC:0D:30:A1:B2:C9"));
    FAIL() << "paired a printer out of reach";
  } catch (const pellora::kelvaro::PlatformError& error) {
    EXPECT_EQ(error.code(), "Device not found");
  }
}

// What the application hears of a scan: "address name" per announcement.
class HeardDevices final : public pellora::kelvaro::AccessoryCallbackChannel {
 public:
  void onDeviceDiscover(const pellora::kelvaro::BluetoothDevice& device) override {
    heard.push_back(device.address + " " + device.name.value_or("<none>"));
  }
  void onDeviceRemoved(const pellora::kelvaro::BluetoothDevice&) override {}
  bool has(const std::string& announcement) const {
    return std::find(heard.begin(), heard.end(), announcement) != heard.end();
  }
  std::vector<std::string> heard;
};

TEST_F(ThroughThePlugin, AScanGoesOnOverManyPassesAndPassesOnANameThatComesLate) {
  HeardDevices devices;
  pellora::kelvaro::AccessoryCallbackChannel::setUp(host_->messenger(), &devices);
  pellora::kelvaro::AccessoryPlatformChannel accessories(host_->messenger());
  run(accessories.startScan());
  ASSERT_TRUE(spinUntil([&] { return bus_.discovering(); }));
  // Three passes of 300 ms, each ending with a fresh watcher.
  spinUntil([] { return false; }, 1s);
  EXPECT_EQ(run(accessories.isScanning()), std::optional<bool>(true));
  EXPECT_TRUE(bus_.discovering());
  // Found late and without a name: announced with an empty one, then with the name BlueZ
  // resolved.
  bus_.addPrinter(kPrinter, "", false);
  ASSERT_TRUE(spinUntil([&] { return devices.has(std::string(kPrinter) + " "); }));
  bus_.setName(kPrinter, "PM-241-BT");
  ASSERT_TRUE(spinUntil([&] { return devices.has(std::string(kPrinter) + " PM-241-BT"); }));
  run(accessories.stopScan());
  EXPECT_TRUE(spinUntil([&] { return !bus_.discovering(); }, 2s));
  EXPECT_EQ(bus_.discoveryRefusals(), 0);
  pellora::kelvaro::AccessoryCallbackChannel::setUp(host_->messenger(), nullptr);
}

TEST_F(ThroughThePlugin, ALinkDroppedInTheMiddleOfALabelEndsThePrintWithTheLinksMessage) {
  bus_.addPrinter(kPrinter, "PM-241-BT", true, "none", {.dropAfterFrames = 4});
  const MonoBitmap label(384, 1200, std::vector<std::uint8_t>(384 * 1200, 0));
  pellora::SimulatedLowEnergyClient radio(loop_);
  BluetoothPrinter printer(loop_, radio);
  try {
    run(printLabels(printer, {kPrinter, "PM-241-BT"}, PrinterProfile::phomemo241, {label}));
    FAIL() << "printed over a dropped link";
  } catch (const pellora::PrintProblem& problem) {
    // The frame in flight is never acknowledged: the link cannot tell whether it printed.
    EXPECT_STREQ(problem.what(), pellora::kNotConfirmed);
  }
  ASSERT_NE(bus_.printer(kPrinter), nullptr);
  EXPECT_TRUE(bus_.printer(kPrinter)->labels().empty());
}

TEST_F(ThroughThePlugin, PairingAsksForThePinAtThePromptAndUnpairingRemovesThePrinter) {
  bus_.addPrinter(kPrinter, "PM-241-BT", false, "pin:1234");
  pellora::kelvaro::AccessoryPlatformChannel accessories(host_->messenger());
  EXPECT_EQ(run(accessories.pair(kPrinter)), std::optional<bool>(true));
  EXPECT_EQ(pin_->asked, 1);
  EXPECT_TRUE(bus_.deviceProperties(kPrinter).value(QStringLiteral("Trusted")).toBool());
  const auto paired = run(accessories.getPairedDevices());
  ASSERT_EQ(paired.size(), 1u);
  EXPECT_EQ(paired[0].address, kPrinter);

  run(accessories.unpair(kPrinter));
  EXPECT_TRUE(run(accessories.getPairedDevices()).empty());
}

class WithAWrongPin : public ThroughThePlugin {
 protected:
  WithAWrongPin() { pin_ = std::make_shared<TypedPin>("0000"); }
};

TEST_F(WithAWrongPin, ThePrinterStaysUnpaired) {
  bus_.addPrinter(kPrinter, "PM-241-BT", false, "pin:1234");
  pellora::kelvaro::AccessoryPlatformChannel accessories(host_->messenger());
  EXPECT_EQ(run(accessories.pair(kPrinter)), std::optional<bool>(false));
  EXPECT_FALSE(bus_.deviceProperties(kPrinter).value(QStringLiteral("Paired")).toBool());
}

}  // namespace
}  // namespace kelvaro::os::bluez::testing
