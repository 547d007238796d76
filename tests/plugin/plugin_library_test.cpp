// The plug-in as a program gets it: loaded from its shared library, registered through its C
// entry point, and printing a label into a virtual printer through the application's channel
// clients, with the printer link's handshake and acknowledged frames on top.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "app/core/label_encoding.h"
#include "app/core/phomemo_link.h"
#include "app/core/print_settings.h"
#include "async/virtual_loop.h"
#include "engine/headless_host.h"
#include "engine/shared_library.h"
#include "kelvaro/src/channels/serial_channels.h"
#include "plugin/kelvaro_plugin_c_api.h"
#include "plugin/os/simulated/simulated_bluetooth.h"
#include "tests/support/sample_label.h"

namespace pellora {
namespace {

using RegisterWithBluetooth = void (*)(PelloraPluginRegistrarRef,
                                       const std::shared_ptr<::kelvaro::os::Bluetooth>*);
using Register = void (*)(PelloraPluginRegistrarRef);

// Loads the plug-in library once per process, looks up its C entry points by name and registers it
// on a headless host. In the printing test, bytes go from the printer link through the serial
// channel to the plug-in and the simulated printer, and replies come back through Application into
// the link. The order matters: register, set up the callbacks, connect, open the link, send,
// disconnect. A virtual loop drives all of it, so the printer's latency passes in simulated time.
const std::string kSpp = "00001101-0000-1000-8000-00805F9B34FB";
const std::string kPrinterId = "DC:0D:30:A1:B2:C3";
// The same address as kPrinterId, as a number: the first field is the highest byte. The two must
// be changed together, since the device is added by number and connected by text.
constexpr ::kelvaro::os::BluetoothAddress kPrinter = 0xDC0D30A1B2C3;

// Why the library did not load, if it did not.
std::string loadError;

// The library stays loaded for the rest of the process, as a host keeps its plug-ins: it is never
// unloaded, so what its objects still hold at exit stays reachable.
const engine::SharedLibrary* library() {
  // Opened on the first call only. A failure is remembered as null, with the reason left in
  // loadError, so later tests fail with the same message instead of trying again.
  static const engine::SharedLibrary* const loaded =
      engine::SharedLibrary::open(KELVARO_PLUGIN_LIBRARY, loadError).release();
  return loaded;
}

// The application's end: connection events and received bytes, fed to the printer link.
class Application final : public kelvaro::BluetoothSerialCallbackChannel {
 public:
  void onConnectionStateChanged(const std::string& deviceId, bool connected) override {
    states.push_back(deviceId + (connected ? " connected" : " disconnected"));
    // The link asks for this flag through a callback, so it has to follow every connection event.
    linkUp = connected;
  }
  void onData(const std::string&, const engine::Bytes& bytes) override {
    // Bytes that arrive before the link is attached are dropped.
    if (link != nullptr) link->receive(bytes);
  }

  std::vector<std::string> states;
  bool linkUp = false;
  // Not owned; the test sets it once the link exists.
  PhomemoLink* link = nullptr;
};

TEST(PluginLibrary, ExportsItsEntryPointsAndNothingOfItsInsides) {
  ASSERT_NE(library(), nullptr) << loadError;
  EXPECT_NE(library()->symbol("KelvaroPluginCApiRegisterWithRegistrar"), nullptr);
  EXPECT_NE(library()->symbol("KelvaroPluginCApiRegisterWithRegistrarAndBluetooth"), nullptr);
  EXPECT_NE(library()->symbol("KelvaroPluginCApiRegisterWithOptions"), nullptr);
  EXPECT_NE(library()->symbol("KelvaroPluginCApiSetLogSink"), nullptr);
  // The mangled name of the C++ function kelvaro::RegisterWithRegistrar, which must stay hidden
  // behind the C entry points.
  EXPECT_EQ(library()->symbol(
                "_ZN7kelvaro21RegisterWithRegistrarERN7pellora6engine15PluginRegistrarESt10shared"
                "_ptrINS_2os9BluetoothEES4_INS_9PinPromptEE"),
            nullptr);
}

TEST(PluginLibrary, PrintsALabelIntoAVirtualPrinterThroughTheChannels) {
  ASSERT_NE(library(), nullptr) << loadError;
  const auto registerPlugin = library()->function<RegisterWithBluetooth>(
      "KelvaroPluginCApiRegisterWithRegistrarAndBluetooth");
  ASSERT_NE(registerPlugin, nullptr);

  VirtualLoop loop;
  auto simulated = std::make_shared<::kelvaro::os::SimulatedBluetooth>(loop);
  auto& printer = simulated->AddDevice(kPrinter, {.name = "D520-BT"},
                                       {.latency = std::chrono::milliseconds(3)});
  engine::HeadlessHost host(loop);
  // The entry point takes the address of a shared_ptr to the Bluetooth interface; a pointer to the
  // simulated type's shared_ptr would not convert, hence this separate variable.
  const std::shared_ptr<::kelvaro::os::Bluetooth> bluetooth = simulated;
  registerPlugin(host.registrarForPlugin("KelvaroPluginCApi").ref(), &bluetooth);
  host.window().show();

  Application application;
  kelvaro::BluetoothSerialCallbackChannel::setUp(host.messenger(), &application);
  kelvaro::BluetoothSerialPlatformChannel serial(host.messenger());
  // The link knows nothing of channels: it sends through one callback and asks for the connection
  // state through the other. Both capture by reference, so serial and application are declared
  // before it and outlive it.
  PhomemoLink link(
      loop, [&serial](Bytes bytes) { return serial.send(kPrinterId, std::move(bytes)); },
      [&application] { return application.linkUp; });
  // Must precede open, whose replies reach the link by way of Application.
  application.link = &link;

  const MonoBitmap label = test_support::sampleLabel(400, 600, 5);
  const auto profile = PrinterProfile::phomemo520;
  loop.run(serial.connect(kPrinterId, kSpp));
  loop.run(link.open(profile));
  ASSERT_TRUE(link.replies().framed());
  const auto settings = PrintSettings().copyWith({.profile = profile, .density = 9});
  // Encoded only after open, because the encoder is given the opened link's segmented() setting.
  // The callbacks are empty, as the test looks only at the result.
  loop.run(link.send(
      encodeLabel(label, settings, link.segmented()), [] {}, [](double) {}));
  loop.run(serial.disconnect(kPrinterId));
  // Lets outstanding work finish, so that the disconnect event is in states before it is compared.
  loop.runUntilIdle();

  // The message is evaluated only on failure, so front() is never called on an empty list.
  ASSERT_TRUE(printer.errors().empty()) << printer.errors().front();
  ASSERT_EQ(printer.labels().size(), 1u);
  const MonoBitmap printed = printer.labels()[0].bitmap();
  ASSERT_EQ(printed.height(), label.height());
  for (int y = 0; y < label.height(); ++y) {
    for (int x = 0; x < printed.width(); ++x) {
      // The printed bitmap may be wider than the label: columns from label.width() on must be
      // blank, and the short-circuit keeps label from being read outside its width.
      ASSERT_EQ(printed.printed(x, y), x < label.width() && label.printed(x, y)) << x << "," << y;
    }
  }
  EXPECT_EQ(application.states,
            (std::vector<std::string>{kPrinterId + " connected", kPrinterId + " disconnected"}));
  EXPECT_FALSE(printer.connected());
}

TEST(PluginLibrary, TheStandardEntryPointRegistersOnTheSystemsBackend) {
  ASSERT_NE(library(), nullptr) << loadError;
  const auto registerPlugin =
      library()->function<Register>("KelvaroPluginCApiRegisterWithRegistrar");
  ASSERT_NE(registerPlugin, nullptr);
  VirtualLoop loop;
  engine::HeadlessHost host(loop);
  registerPlugin(host.registrarForPlugin("KelvaroPluginCApi").ref());
  // Having a handler on the serial channel's send shows that registration went through; no call is
  // made to the backend.
  EXPECT_TRUE(
      host.messenger().hasHandler("pellora.channel.kelvaro.BluetoothSerialPlatformChannel.send"));
}

}  // namespace
}  // namespace pellora
