// A label job sent by BluetoothPrinter as the print run sends it: into a virtual classic printer
// through the Kelvaro client, the messenger and the plug-in loaded from its shared library on
// simulated Bluetooth; and into a virtual Low Energy printer through the simulated client. Each
// printer must print the very dots that were encoded.
#include <dlfcn.h>
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "app/core/label_encoding.h"
#include "app/core/print_settings.h"
#include "app/services/bluetooth/bluetooth_printer.h"
#include "app/services/bluetooth/simulated_low_energy_client.h"
#include "async/virtual_loop.h"
#include "engine/headless_host.h"
#include "kelvaro/kelvaro.h"
#include "plugin/kelvaro_plugin_c_api.h"
#include "plugin/os/simulated/simulated_bluetooth.h"
#include "tests/support/same_dots.h"
#include "tests/support/sample_label.h"

namespace pellora {
namespace {

using namespace std::chrono_literals;
using RegisterWithBluetooth = void (*)(PelloraPluginRegistrarRef,
                                       const std::shared_ptr<::kelvaro::os::Bluetooth>*);

// Loaded on the first call and kept for the rest of the program, so code and objects from the
// library stay valid between cases. A failed load gives null, and the test prints dlerror().
// RTLD_LOCAL keeps the library's symbols out of the global lookup, so they are reached through
// dlsym.
void* library() {
  static void* handle = dlopen(KELVARO_PLUGIN_LIBRARY, RTLD_NOW | RTLD_LOCAL);
  return handle;
}

void expectPrinted(const sim::PrintedLabel& printed, const MonoBitmap& label, int copy) {
  SCOPED_TRACE(copy);
  test_support::expectSameDots(printed.bitmap(), label);
}

// The print run's order: connect, one send per copy with the link's raster mode, disconnect.
Task<void> printCopies(BluetoothPrinter& printer, PrinterDevice device, PrinterProfile profile,
                       const MonoBitmap& label, int copies, std::vector<double>& progress) {
  co_await printer.connect(std::move(device), profile);
  // Read after connecting, since the link exists only then; with no link the label is encoded
  // unsegmented. The answer goes into encodeLabel, so the bytes fit the link that was made.
  const bool segmented = printer.link() != nullptr && printer.link()->segmented();
  const auto settings = PrintSettings().copyWith({.profile = profile, .density = 9});
  for (int copy = 0; copy < copies; ++copy) {
    // Made anew for each copy because both callbacks are moved into send(). `progress` is captured
    // by reference and collects the shares of the copies in one list.
    auto isCancelled = [] { return false; };
    auto onProgress = [&progress](double share) { progress.push_back(share); };
    co_await printer.send(encodeLabel(label, settings, segmented), std::move(isCancelled),
                          std::move(onProgress));
  }
  co_await printer.disconnect();
}

TEST(EndToEnd, AClassicPrinterPrintsThroughTheClientThePluginAndSimulatedBluetooth) {
  ASSERT_NE(library(), nullptr) << dlerror();
  // dlsym gives an untyped pointer, so nothing checks this signature. It passes a C++ shared_ptr,
  // which means that the library and the test must agree on its layout.
  const auto registerPlugin = reinterpret_cast<RegisterWithBluetooth>(
      dlsym(library(), "KelvaroPluginCApiRegisterWithRegistrarAndBluetooth"));
  ASSERT_NE(registerPlugin, nullptr);

  struct Case {
    std::string model;
    PrinterProfile profile;
    sim::ClassicBehaviour behaviour;
    int mode;
    std::string serialLine;
  };
  // The first case sets no serial number, so the expected one is the simulated printer's own
  // default. The third sets Q199X and sends no acknowledgements, and the serial number must still
  // reach the report. Mode 4 is expected for the first model and 3 for the other.
  const std::vector<Case> cases = {
      {"D520-BT", PrinterProfile::phomemo520, {.latency = 3ms}, 4, "Q241E2B1000"},
      // The refused hello goes unanswered, so the printer's serial number stays unknown.
      {"PM-241-BT", PrinterProfile::phomemo241, {.rejections = 1, .latency = 3ms}, 3, "no answer"},
      {"PM-241-BT",
       PrinterProfile::phomemo241,
       {.acknowledges = false, .serial = "Q199X"},
       3,
       "Q199X"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.model + " mode " + std::to_string(c.mode));
    VirtualLoop loop;
    auto simulated = std::make_shared<::kelvaro::os::SimulatedBluetooth>(loop);
    // The same address as the text "DC:0D:30:A1:B2:C3" given to the printer below; the two must be
    // changed together.
    auto& virtualPrinter = simulated->AddDevice(0xDC0D30A1B2C3, {.name = c.model}, c.behaviour);
    engine::HeadlessHost host(loop);
    // The plug-in takes a pointer to a shared_ptr of the base type. A pointer to `simulated` would
    // not convert, so a second shared_ptr of that type shares the object.
    const std::shared_ptr<::kelvaro::os::Bluetooth> bluetooth = simulated;
    registerPlugin(host.registrarForPlugin("KelvaroPluginCApi").ref(), &bluetooth);
    host.window().show();
    // Attached after the plug-in is registered with the host, so a receiver is there when the
    // client sends its first message. The attachment is static and is undone at the end of each
    // case, before the next one brings its own host.
    kelvaro::Kelvaro::attach(host.messenger());
    {
      // The printer needs a Low Energy client even for a classic device; no printer is added to
      // this one. Both live in the inner block, so they are gone before the client is detached.
      SimulatedLowEnergyClient radio(loop);
      BluetoothPrinter printer(loop, radio);
      const MonoBitmap label = test_support::sampleLabel(400, 600, 5);
      std::vector<double> progress;
      loop.run(printCopies(printer, {"DC:0D:30:A1:B2:C3", c.model}, c.profile, label, 2, progress));
      ASSERT_TRUE(virtualPrinter.errors().empty()) << virtualPrinter.errors().front();
      ASSERT_EQ(virtualPrinter.labels().size(), 2u);
      for (int copy = 0; copy < 2; ++copy) {
        EXPECT_EQ(virtualPrinter.labels()[static_cast<std::size_t>(copy)].mode, c.mode);
        expectPrinted(virtualPrinter.labels()[static_cast<std::size_t>(copy)], label, copy);
      }
      // The list spans both copies; its last entry shows that the second one was reported as
      // complete.
      EXPECT_EQ(progress.back(), 1.0);
      EXPECT_FALSE(virtualPrinter.connected());
      ASSERT_TRUE(printer.report().has_value());
      // The report is read after the disconnect, so it has to outlast the connection it describes.
      EXPECT_NE(printer.report()->find("Serial number: " + c.serialLine), std::string::npos);
    }
    kelvaro::Kelvaro::detach();
  }
}

TEST(EndToEnd, ALowEnergyPrinterFoundByASearchPrintsThroughTheSimulatedClient) {
  for (const std::string name : {"ITPP130B", "ITPP130B_LE"}) {
    SCOPED_TRACE(name);
    VirtualLoop loop;
    SimulatedLowEnergyClient radio(loop);
    auto& virtualPrinter = radio.addPrinter("C4:7F:0E:11:22:33", {.name = name});
    // A device that is no printer: the search must leave it out, which the expected count of one
    // checks.
    radio.addAdvertiser("00:11:22:33:44:55", "Speaker");
    BluetoothPrinter printer(loop, radio);
    const auto found = loop.run(printer.find(PrinterProfile::munbyn));
    ASSERT_EQ(found.size(), 1u);
    // 813 dots are no multiple of 8: 101 bytes and 5 dots over, so the dots at the right edge are
    // tested in a byte that is only partly filled.
    const MonoBitmap label = test_support::sampleLabel(813, 480, 9);
    std::vector<double> progress;
    loop.run(printCopies(printer, found[0], PrinterProfile::munbyn, label, 2, progress));
    ASSERT_TRUE(virtualPrinter.errors().empty()) << virtualPrinter.errors().front();
    ASSERT_EQ(virtualPrinter.labels().size(), 2u);
    for (int copy = 0; copy < 2; ++copy) {
      expectPrinted(virtualPrinter.labels()[static_cast<std::size_t>(copy)], label, copy);
    }
    const std::size_t chunk = name.ends_with("_LE") ? 120 : 180;
    // The first write shows the chunk size because the job is longer than one chunk; only the last
    // write may be shorter.
    EXPECT_EQ(virtualPrinter.writes().front().size, chunk);
    EXPECT_FALSE(radio.linked("C4:7F:0E:11:22:33"));
  }
}

}  // namespace
}  // namespace pellora
