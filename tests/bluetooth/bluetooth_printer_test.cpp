// BluetoothPrinter on virtual time: the Low Energy model through the simulated client (search,
// chunk size, pacing, progress, stopping), and the classic models through the Kelvaro client and
// the plug-in on simulated Bluetooth (address case, write time-out, report, disconnect).
#include "app/services/bluetooth/bluetooth_printer.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/core/print_problem.h"
#include "app/services/bluetooth/simulated_low_energy_client.h"
#include "async/spawn.h"
#include "async/virtual_loop.h"
#include "engine/headless_host.h"
#include "kelvaro/kelvaro.h"
#include "kelvaro/src/channels/channel_messages.h"
#include "kelvaro/src/channels/platform_error.h"
#include "plugin/channels/accessory_channels.h"
#include "plugin/channels/serial_channels.h"
#include "plugin/kelvaro_plugin.h"
#include "plugin/os/simulated/simulated_bluetooth.h"

namespace pellora {
namespace {

using namespace std::chrono_literals;
using kelvaro::Kelvaro;

// Runs `task` and returns the message of the failure it ended with ("" when it succeeded).
template <typename T>
std::string failureOf(VirtualLoop& loop, Task<T> task) {
  // The task's result is dropped, as only the failure matters here. A failure with an empty
  // message would look like success, and an exception not derived from std::exception passes
  // through.
  try {
    loop.run(std::move(task));
  } catch (const std::exception& error) {
    return error.what();
  }
  return "";
}

// --- Low Energy ---------------------------------------------------------------------------------

class LowEnergyPrinter : public testing::Test {
 protected:
  // The order matters: the client and the printer are built on the loop, and members are destroyed
  // in reverse, so the loop goes last.
  VirtualLoop loop;
  SimulatedLowEnergyClient radio{loop};
  BluetoothPrinter printer{loop, radio};
};

TEST_F(LowEnergyPrinter, ASearchListsEachMatchingPrinterOnceWhereFirstSeenWithItsLatestName) {
  // Empty until the search ends, which tells a search still running from one that found nothing.
  std::optional<std::vector<PrinterDevice>> found;
  auto search = [](BluetoothPrinter& p,
                   std::optional<std::vector<PrinterDevice>>& out) -> Task<void> {
    out = co_await p.find(PrinterProfile::munbyn);
  };
  spawn(loop, search(printer, found));
  // Takes the search through the permission request and the start of the scan, so that the
  // sightings below fall inside it.
  loop.runUntilIdle();
  ASSERT_TRUE(radio.scanning());
  // Only 11 and 44 should be listed. The name may match in any letter case and anywhere in the
  // text ("itpp130b 44", "MUNBYN ITPP130B"); a missing, empty or different name is left out.
  const std::vector<std::pair<std::string, std::optional<std::string>>> sightings = {
      {"11", "ITPP130B"},    {"22", std::nullopt},      {"33", "Pixel 7"},
      {"44", "itpp130b 44"}, {"11", "ITPP130B_LE"},     {"55", ""},
      {"22", std::nullopt},  {"44", "MUNBYN ITPP130B"}, {"66", "D520-BT"}};
  // Ten rounds of 700 ms make 7 s, which stays inside the 8 s scan. Each round repeats every id,
  // so a search that did not merge by id would list duplicates.
  for (int round = 0; round < 10; ++round) {
    for (const auto& [id, name] : sightings) radio.sight(id, name);
    loop.advance(700ms);
  }
  // A last sighting at 7 s: 11 keeps its first place in the list but takes the new name.
  radio.sight("11", "ITPP130B (renamed)");
  loop.advance(8s);
  ASSERT_TRUE(found.has_value());
  EXPECT_EQ(*found,
            (std::vector<PrinterDevice>{{"11", "ITPP130B (renamed)"}, {"44", "MUNBYN ITPP130B"}}));
  EXPECT_FALSE(radio.scanning());
  EXPECT_EQ(radio.calls(),
            (std::vector<std::string>{"requestPermissions", "startScan", "stopScan"}));
}

TEST_F(LowEnergyPrinter, ASearchTakesEightSecondsOfScanningAndSeesAdvertisingPrinters) {
  radio.addPrinter("AA:01");
  radio.addPrinter("AA:02", {.name = "ITPP130B_LE"});
  // A printer without a name cannot be matched, so it is missing from the result, like the
  // headphones.
  radio.addPrinter("AA:03", {.name = std::nullopt});
  radio.addAdvertiser("AA:04", "Headphones");
  const auto found = loop.run(printer.find(PrinterProfile::munbyn));
  EXPECT_EQ(found, (std::vector<PrinterDevice>{{"AA:01", "ITPP130B"}, {"AA:02", "ITPP130B_LE"}}));
  // Finding printers does not end the search early; it uses its full time.
  EXPECT_EQ(loop.elapsed(), 8s);
}

TEST_F(LowEnergyPrinter, AFailedScanIsPassedOnAfterTheScanIsStopped) {
  // The scan fails after it was requested, so stopScan must still follow and the message must
  // arrive unchanged.
  radio.options().scanFailure = "Bluetooth is switched off.";
  EXPECT_EQ(failureOf(loop, printer.find(PrinterProfile::munbyn)), "Bluetooth is switched off.");
  EXPECT_EQ(radio.calls(),
            (std::vector<std::string>{"requestPermissions", "startScan", "stopScan"}));
  // Assigning a whole new set of options also puts scanFailure back to its default, leaving the
  // refusal as the failure under test.
  radio.options() = {.refusePermissions = true};
  EXPECT_EQ(failureOf(loop, printer.find(PrinterProfile::munbyn)),
            "Bluetooth permission was refused.");
}

TEST_F(LowEnergyPrinter, TheChunkSizeFollowsTheMtuAndTheName) {
  struct Case {
    std::string what;
    std::optional<std::string> name;
    std::optional<int> mtu;
    std::size_t chunk;
  };
  // The chunk is the granted MTU less 3 bytes, held between 1 and 180, or at most 120 for a name
  // with _LE. So 185 gives 182, cut to 180; 100 gives 97; 3 gives 0, raised to 1. The 517 printer
  // is asked for 185 and so ends at 180 too. Without an MTU the chunk is 20.
  const std::vector<Case> cases = {
      {"MTU request fails", "ITPP130B", std::nullopt, 20},
      {"MTU 185", "ITPP130B", 185, 180},
      {"MTU 185, _LE name", "ITPP130B_LE", 185, 120},
      {"_LE in lower case", "itpp130b_le", 185, 120},
      {"MTU 100", "ITPP130B", 100, 97},
      {"more than asked for", "ITPP130B", 517, 180},
      {"MTU 3", "ITPP130B", 3, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // An id for each case keeps its printer and its recorded calls apart from those of earlier
    // cases.
    const std::string id = "dev-" + c.what;
    radio.addPrinter(id, {.name = c.name, .mtu = c.mtu});
    loop.run(printer.connect({id, c.name.value_or("")}, PrinterProfile::munbyn));
    EXPECT_EQ(printer.chunkSize(), c.chunk);
    EXPECT_TRUE(printer.connected());
    // The printer grants the least of what it can and what was asked, so only the request
    // itself shows the MTU the transport asked for.
    const auto& calls = radio.calls();
    EXPECT_NE(std::find(calls.begin(), calls.end(), "requestMtu " + id + " 185"), calls.end());
    // Ends this connection so that the next case starts unconnected.
    loop.run(printer.disconnect());
  }
}

TEST_F(LowEnergyPrinter, TheWriteCharacteristicDecidesTheWriteModeOrRefusesThePrinter) {
  struct Case {
    std::string what;
    sim::LowEnergyBehaviour behaviour;
    std::string failure;
    // Compared only for cases that connect, so the refused ones leave it at its default.
    bool withoutResponse = false;
  };
  // Where both kinds of write are offered, writing without response is chosen; with one kind, that
  // one is used; with neither, the connect is refused. Service and characteristic must both match,
  // in any letter case.
  const std::vector<Case> cases = {
      {"both", {}, "", true},
      {"with response only", {.writeWithoutResponse = false}, "", false},
      {"without response only", {.write = false}, "", true},
      {"UUIDs in upper case",
       {.service = "49535343-FE7D-4AE5-8FA9-9FAFD205E455",
        .characteristic = "49535343-8841-43F4-A8D4-ECBE34729BB3"},
       "",
       true},
      {"not writable",
       {.write = false, .writeWithoutResponse = false},
       "The printer’s Bluetooth channel is not writable."},
      {"another characteristic",
       {.characteristic = "49535343-1e4d-4bd9-ba61-23c647249616"},
       "This printer does not expose the expected MUNBYN printing channel."},
      {"another service",
       {.service = "0000ff00-0000-1000-8000-00805f9b34fb"},
       "This printer does not expose the expected MUNBYN printing channel."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string id = "dev-" + c.what;
    radio.addPrinter(id, c.behaviour);
    EXPECT_EQ(failureOf(loop, printer.connect({id, "ITPP130B"}, PrinterProfile::munbyn)),
              c.failure);
    if (c.failure.empty()) {
      EXPECT_EQ(printer.writeWithoutResponse(), c.withoutResponse);
    }
    // Runs after a refused connect as well, so whatever that attempt left is cleared before the
    // next case.
    loop.run(printer.disconnect());
  }
}

TEST_F(LowEnergyPrinter, A400ByteJobGoesOutInPacedChunksWithProgress) {
  auto& device = radio.addPrinter("AA");
  loop.run(printer.connect({"AA", "ITPP130B"}, PrinterProfile::munbyn));
  // Taken after connecting, so that time spent on the connect does not count in the offsets below.
  const TimePoint start = loop.now();
  std::vector<double> progress;
  std::vector<Duration> progressAt;
  loop.run(printer.send(
      std::vector<std::uint8_t>(400, 0x55), [] { return false; },
      [&](double share) {
        progress.push_back(share);
        progressAt.push_back(loop.now() - start);
      }));
  ASSERT_EQ(device.writes().size(), 3u);
  std::vector<std::size_t> sizes;
  std::vector<Duration> writtenAt;
  for (const auto& write : device.writes()) {
    sizes.push_back(write.size);
    writtenAt.push_back(write.at - start);
    EXPECT_TRUE(write.withoutResponse);
  }
  // 400 bytes in chunks of 180 leave 40 for the last one.
  EXPECT_EQ(sizes, (std::vector<std::size_t>{180, 180, 40}));
  // The share is bytes sent over the total: 180/400, 360/400, 400/400.
  EXPECT_EQ(progress, (std::vector<double>{0.45, 0.9, 1.0}));
  // Each write answers on the next turn (no loop time); the pauses are all the time there is.
  EXPECT_EQ(writtenAt, (std::vector<Duration>{0us, 8000us, 16000us}));
  // Progress is reported after the pause that follows each chunk, the last one included. The pause
  // scales with the chunk: 8000 us for 180 bytes, so 40 bytes take 1777.8, rounded up to 1778, and
  // 16000 + 1778 = 17778.
  EXPECT_EQ(progressAt, (std::vector<Duration>{8000us, 16000us, 17778us}));
  // Shows that the pause is rounded up and not to the nearest: 8000 * 120 / 180 is 5333.3 and
  // becomes 5334.
  EXPECT_EQ(BluetoothPrinter::pacing(*PrinterProfile::munbyn.lowEnergy(), 120), 5334us);
}

TEST_F(LowEnergyPrinter, StoppingOrLosingTheLinkEndsTheJobBeforeTheNextChunk) {
  struct Case {
    std::string what;
    bool stop;
    std::string failure;
  };
  for (const Case& c :
       {Case{"stopped", true, kPrintingStopped}, Case{"link lost", false, kConnectionLost}}) {
    SCOPED_TRACE(c.what);
    const std::string id = "dev-" + c.what;
    auto& device = radio.addPrinter(id);
    loop.run(printer.connect({id, "ITPP130B"}, PrinterProfile::munbyn));
    bool stopped = false;
    // The stop is asked for from inside the first progress report, so the job meets it before its
    // second chunk.
    const auto onProgress = [&](double) {
      if (c.stop) stopped = true;
    };
    // The link goes after the first write, so both cases end with one chunk of the three written.
    if (!c.stop) device.behaviour().dropAfterWrites = 1;
    EXPECT_EQ(failureOf(loop, printer.send(
                                  std::vector<std::uint8_t>(400, 0), [&] { return stopped; },
                                  onProgress)),
              c.failure);
    EXPECT_EQ(device.writes().size(), 1u);  // the chunk in flight was finished
    loop.run(printer.disconnect());
  }
}

TEST_F(LowEnergyPrinter, SendRefusesToStartUnlessConnectedAndAnEmptyJobWritesNothing) {
  EXPECT_EQ(failureOf(loop, printer.send({1, 2, 3}, nullptr, nullptr)), kPrinterDisconnected);
  auto& device = radio.addPrinter("AA");
  loop.run(printer.connect({"AA", "ITPP130B"}, PrinterProfile::munbyn));
  int progressCalls = 0;
  // Connected this time, so the job is accepted, but with no bytes there is no chunk and no share
  // to report.
  loop.run(printer.send({}, nullptr, [&](double) { ++progressCalls; }));
  EXPECT_EQ(progressCalls, 0);
  EXPECT_TRUE(device.writes().empty());
  radio.dropLink("AA");
  // Lets the news of the lost link reach the printer before its state is read.
  loop.runUntilIdle();
  EXPECT_FALSE(printer.connected());
  EXPECT_EQ(failureOf(loop, printer.send({1, 2, 3}, nullptr, nullptr)), kPrinterDisconnected);
}

TEST_F(LowEnergyPrinter, DisconnectPausesThenDisconnectsAndWithoutAConnectionDoesNothing) {
  // With nothing connected there is no pause to wait out and no call to the client.
  loop.run(printer.disconnect());
  EXPECT_EQ(loop.elapsed(), 0s);
  EXPECT_TRUE(radio.calls().empty());

  radio.addPrinter("AA");
  loop.run(printer.connect({"AA", "ITPP130B"}, PrinterProfile::munbyn));
  const TimePoint before = loop.now();
  loop.run(printer.disconnect());
  // The whole time is the pause before the disconnect; the call itself adds none.
  EXPECT_EQ(loop.now() - before, 1500ms);
  EXPECT_EQ(radio.calls().back(), "disconnect AA");
  EXPECT_FALSE(printer.connected());
  EXPECT_EQ(printer.device(), std::nullopt);
  EXPECT_EQ(printer.report(), std::nullopt);  // no report for this model
}

TEST_F(LowEnergyPrinter, TheLinkStaysUpUntilThePauseBeforeDisconnectingEnds) {
  radio.addPrinter("AA");
  loop.run(printer.connect({"AA", "ITPP130B"}, PrinterProfile::munbyn));
  bool done = false;
  auto disconnect = [](BluetoothPrinter& p, bool& out) -> Task<void> {
    co_await p.disconnect();
    out = true;
  };
  // Spawned rather than run, because loop.run would go straight through to the end and the state
  // during the pause could not be seen.
  spawn(loop, disconnect(printer, done));
  // Stops at 1499 ms, the last millisecond at which the link must still be up.
  loop.advance(BluetoothPrinter::kDisconnectPause - 1ms);
  EXPECT_TRUE(radio.linked("AA")) << "still connected 1 ms before the pause ends";
  EXPECT_TRUE(printer.connected());
  EXPECT_NE(radio.calls().back(), "disconnect AA");
  EXPECT_FALSE(done);
  loop.advance(1ms);
  EXPECT_TRUE(done);
  EXPECT_FALSE(radio.linked("AA"));
  EXPECT_FALSE(printer.connected());
  EXPECT_EQ(radio.calls().back(), "disconnect AA");
}

TEST_F(LowEnergyPrinter, APrinterThatNeverAnswersFailsTheConnectAfterSixtySeconds) {
  // The simulated printer does not answer the connect, so only the time limit can end the wait.
  radio.addPrinter("AA", {.silent = true});
  EXPECT_EQ(failureOf(loop, printer.connect({"AA", "ITPP130B"}, PrinterProfile::munbyn)),
            "The device AA did not connect within 60 seconds.");
  EXPECT_EQ(loop.elapsed(), 60s);
  EXPECT_FALSE(printer.connected());
  // Disconnecting after a connect that timed out must itself end without a failure, or this line
  // would throw.
  loop.run(printer.disconnect());
}

// --- Classic ------------------------------------------------------------------------------------

constexpr ::kelvaro::os::BluetoothAddress kAddress = 0xDC0D30A1B2C3;
// The same address as kAddress in text form. Tests set up the device by the number and connect by
// the text, so the two must be changed together.
const std::string kPrinterId = "DC:0D:30:A1:B2:C3";

// The plug-in's paired devices, for searches; the real plug-in does not list them yet.
class PairedDevices final : public ::kelvaro::AccessoryPlatformChannel {
 public:
  // Answers at once with no error and counts the call, which is how a test sees that pairing was
  // opened.
  void ShowBluetoothAccessoryPicker(
      const engine::List&,
      std::function<void(std::optional<::kelvaro::ChannelError>)> result) override {
    ++pickers;
    result(std::nullopt);
  }
  // Counted so that a test can show that a classic search does not start a scan.
  std::optional<::kelvaro::ChannelError> StartScan() override {
    ++scans;
    return std::nullopt;
  }
  std::optional<::kelvaro::ChannelError> StopScan() override { return std::nullopt; }
  ::kelvaro::ErrorOr<bool> IsScanning() override { return false; }
  ::kelvaro::ErrorOr<std::vector<::kelvaro::BluetoothDevice>> GetPairedDevices() override {
    std::vector<::kelvaro::BluetoothDevice> devices;
    for (const auto& [address, name] : paired) {
      // A null pointer stands for a device without a name, which keeps it distinct from one whose
      // name is empty.
      devices.emplace_back(address, name ? &*name : nullptr, true, nullptr, 0, nullptr, nullptr);
    }
    return devices;
  }
  void Pair(const std::string&, std::function<void(::kelvaro::ErrorOr<bool>)> result) override {
    result(false);
  }
  void Unpair(const std::string&,
              std::function<void(std::optional<::kelvaro::ChannelError>)> result) override {
    result(std::nullopt);
  }

  // Filled in by the test before the search: address first, then the name, if there is one.
  std::vector<std::pair<std::string, std::optional<std::string>>> paired;
  int pickers = 0;
  int scans = 0;
};

class ClassicPrinter : public testing::Test {
 protected:
  ClassicPrinter() {
    bluetooth->AddDevice(kAddress, {.name = "D520-BT"});
    ::kelvaro::RegisterWithRegistrar(host->registrarForPlugin("KelvaroPluginCApi"), bluetooth);
    host->window().show();
    // Attached to the same messenger the plug-in was registered on, so that calls from the client
    // reach the plug-in and its events come back.
    Kelvaro::attach(host->messenger());
  }
  // The attachment is not a member and would outlast the fixture. The destructor body runs before
  // the members are destroyed, so the host and its messenger still exist here.
  ~ClassicPrinter() override { Kelvaro::detach(); }

  // A failed connect throws out of this helper, which the time-out and failure tests rely on.
  void connect(const std::string& id = kPrinterId) {
    loop.run(printer.connect({id, "D520-BT"}, PrinterProfile::phomemo520));
  }

  // Declared first because the members below are built on it, and so destroyed last.
  VirtualLoop loop;
  std::shared_ptr<::kelvaro::os::SimulatedBluetooth> bluetooth =
      std::make_shared<::kelvaro::os::SimulatedBluetooth>(loop);
  std::unique_ptr<engine::HeadlessHost> host = std::make_unique<engine::HeadlessHost>(loop);
  SimulatedLowEnergyClient radio{loop};
  BluetoothPrinter printer{loop, radio};
};

TEST_F(ClassicPrinter, ASearchListsMatchingPairedDevicesAtOnceAndNeverScans) {
  PairedDevices accessories;
  // "D520-BT" and "d52_0001" match, so letter case does not count; "D520WF" does not, although it
  // starts the same way, so the beginning of the name is not enough.
  accessories.paired = {{"01", "D520-BT"},   {"02", std::nullopt}, {"03", ""},
                        {"04", "PM-241-BT"}, {"05", "D520WF"},     {"06", "d52_0001"}};
  ::kelvaro::AccessoryPlatformChannel::SetUp(host->messenger(), &accessories);
  // In range and with a matching name, but not paired: it would appear in the result only if the
  // search scanned.
  radio.addPrinter("unpaired", {.name = "D520-BT"});
  const auto found = loop.run(printer.find(PrinterProfile::phomemo520));
  EXPECT_EQ(found, (std::vector<PrinterDevice>{{"01", "D520-BT"}, {"06", "d52_0001"}}));
  // The paired list is there at once, so no time passes, unlike the 8 s of a Low Energy search.
  EXPECT_EQ(loop.elapsed(), 0s);
  EXPECT_EQ(accessories.scans, 0);
  EXPECT_EQ(radio.calls(), (std::vector<std::string>{"requestPermissions"}));
  loop.run(printer.openPairing());
  EXPECT_EQ(accessories.pickers, 1);
}

TEST_F(ClassicPrinter, EventsForTheDeviceCountInAnyLetterCaseAndOthersAreIgnored) {
  connect();
  ASSERT_NE(printer.link(), nullptr);
  ::kelvaro_serial::BluetoothSerialCallbackChannel plugin(host->messenger());
  struct Case {
    std::string address;
    bool reaches;
  };
  // Letter case is ignored, but the rest must agree: a different last digit or missing colons make
  // it another address.
  for (const Case& c : {Case{"dc:0d:30:a1:b2:c3", true}, Case{"Dc:0D:30:a1:B2:c3", true},
                        Case{"DC:0D:30:A1:B2:C4", false}, Case{"DC0D30A1B2C3", false}}) {
    SCOPED_TRACE(c.address);
    // The received bytes pile up from case to case, so each case compares with the count before
    // it.
    const std::size_t before = printer.link()->received().size();
    plugin.OnData(
        c.address, {'O', 'K'}, [] {}, [](const auto&) {});
    // Sent for every case, yet only an event with the printer's own address may take the
    // connection down.
    plugin.OnConnectionStateChanged(
        c.address, false, [] {}, [](const auto&) {});
    // The events travel as messages, so the loop has to deliver them before the state is checked.
    loop.runUntilIdle();
    EXPECT_EQ(printer.link()->received().size(), before + (c.reaches ? 2 : 0));
    EXPECT_EQ(printer.connected(), !c.reaches);
    // Brings the link back after a case that took it down, so that the next case starts connected.
    plugin.OnConnectionStateChanged(
        c.address, true, [] {}, [](const auto&) {});
    loop.runUntilIdle();
    EXPECT_TRUE(printer.connected());
  }
  loop.run(printer.disconnect());
}

TEST_F(ClassicPrinter, AWriteThatTakesLongerThanTenSecondsFailsWithATimeOut) {
  // One second more than the limit. Connecting already writes to the printer, so the time-out
  // shows up in connect and no job is needed.
  bluetooth->Device(kAddress).store_time = 11s;
  try {
    connect();
    ADD_FAILURE() << "connected";
  } catch (const TimeoutError& error) {
    EXPECT_STREQ(error.what(), "The printer did not take the data within 10 seconds.");
  }
  // The wait ended at the limit, not at the 11 s the printer would have taken.
  EXPECT_EQ(loop.elapsed(), 10s);
  loop.run(printer.disconnect());
}

TEST_F(ClassicPrinter, StoppingEndsTheJobBeforeTheNextPacket) {
  connect();
  bool stopped = false;
  const auto& device = bluetooth->Printer(kAddress);
  // Connecting has already exchanged frames, so the job's own are counted from here.
  const int framesBefore = device.framesReceived();
  // 1000 bytes need several packets; the stop set in the first progress report leaves just one
  // sent.
  EXPECT_EQ(failureOf(loop, printer.send(
                                std::vector<std::uint8_t>(1000, 0), [&] { return stopped; },
                                [&](double) { stopped = true; })),
            kPrintingStopped);
  EXPECT_EQ(device.framesReceived() - framesBefore, 1);
  loop.run(printer.disconnect());
}

TEST_F(ClassicPrinter, TheSerialPortStaysOpenUntilThePauseBeforeDisconnectingEnds) {
  connect();
  ASSERT_TRUE(bluetooth->Linked(kAddress));
  bool done = false;
  auto disconnect = [](BluetoothPrinter& p, bool& out) -> Task<void> {
    co_await p.disconnect();
    out = true;
  };
  spawn(loop, disconnect(printer, done));
  // One millisecond short of the pause: the port must still be open, since closing it early could
  // cut off what the printer is still taking in.
  loop.advance(BluetoothPrinter::kDisconnectPause - 1ms);
  EXPECT_TRUE(bluetooth->Linked(kAddress)) << "still connected 1 ms before the pause ends";
  EXPECT_TRUE(printer.connected());
  EXPECT_FALSE(done);
  // The close travels as channel messages to the plug-in, which take no loop time.
  loop.advance(1ms);
  EXPECT_TRUE(done);
  EXPECT_FALSE(bluetooth->Linked(kAddress));
  EXPECT_FALSE(printer.connected());
}

TEST_F(ClassicPrinter, ALinkThatDropsBetweenPacketsEndsTheJobWithConnectionLost) {
  // A slow printer: 1 ms into the job its acknowledgement of the first frame arrives and the
  // link breaks right behind it, so the drop is noticed between the first packet and the next.
  constexpr ::kelvaro::os::BluetoothAddress kSlow = 0xDC0D30A1B2D4;
  const auto& device = bluetooth->AddDevice(kSlow, {.name = "D520-BT"}, {.latency = 1s});
  // The text form of kSlow; the default argument would connect to the fixture's other device.
  connect("DC:0D:30:A1:B2:D4");
  const int framesBefore = device.framesReceived();
  // Scheduled before the job starts, since loop.run below does not return until the job has ended.
  loop.schedule(loop.now() + 1ms, [&] {
    // The acknowledgement has to come before the break. The other way round, the first packet
    // would stay unconfirmed and no progress would be reported.
    bluetooth->SendFromDevice(kSlow, {0x7E, 0x01, 0x7E});
    // The literal is too large for a signed 32-bit integer, so the cast is needed to keep its bits
    // as a negative code.
    bluetooth->BreakLink(kSlow, ::kelvaro::os::OsError(static_cast<std::int32_t>(0x80072745),
                                                       "The connection was aborted."));
  });
  std::vector<double> progress;
  EXPECT_EQ(failureOf(loop, printer.send(
                                std::vector<std::uint8_t>(1000, 0), [] { return false; },
                                [&](double share) { progress.push_back(share); })),
            kConnectionLost);
  // One packet carries 256 of the 1000 bytes, so the only share reported is 0.256.
  EXPECT_EQ(progress, std::vector<double>{256.0 / 1000}) << "the first packet was confirmed";
  EXPECT_EQ(device.framesReceived() - framesBefore, 1);
  EXPECT_FALSE(printer.connected());
  loop.run(printer.disconnect());
}

TEST_F(ClassicPrinter, SendRefusesToStartUnlessConnected) {
  EXPECT_EQ(failureOf(loop, printer.send({1, 2, 3}, nullptr, nullptr)), kPrinterDisconnected);
  connect();
  const auto& device = bluetooth->Printer(kAddress);
  // Taken while connected, to show afterwards that the refused job sent no frame.
  const int framesBefore = device.framesReceived();
  bluetooth->BreakLink(kAddress, ::kelvaro::os::OsError(static_cast<std::int32_t>(0x80072745),
                                                        "The connection was aborted."));
  // The break is an event like any other: the printer counts as connected until the loop has
  // delivered it.
  loop.runUntilIdle();
  EXPECT_FALSE(printer.connected());
  EXPECT_EQ(failureOf(loop, printer.send({1, 2, 3}, nullptr, nullptr)), kPrinterDisconnected);
  EXPECT_EQ(device.framesReceived(), framesBefore);
  loop.run(printer.disconnect());
}

TEST_F(ClassicPrinter, TheReportOutlivesTheLinkAndDisconnectClosesTheSerialPort) {
  EXPECT_EQ(printer.report(), std::nullopt);
  connect();
  // Kept as a copy, to compare with what the printer returns once the link is gone.
  const std::optional<std::string> report = printer.report();
  ASSERT_TRUE(report.has_value());
  // The compared text is 34 characters long; what follows it in the report is left open.
  EXPECT_EQ(report->substr(0, 34), "Link: frames with acknowledgements");
  const TimePoint before = loop.now();
  loop.run(printer.disconnect());
  // A lower bound only: the pause must be kept, and closing the port may add to it.
  EXPECT_GE(loop.now() - before, 1500ms);
  EXPECT_EQ(printer.link(), nullptr);
  // The link object is gone by now, so the printer must hold the report by itself.
  EXPECT_EQ(printer.report(), report);
  EXPECT_FALSE(bluetooth->Linked(kAddress));
  EXPECT_FALSE(printer.connected());

  // A second disconnect has nothing to close: no call, no pause.
  const TimePoint after = loop.now();
  loop.run(printer.disconnect());
  EXPECT_EQ(loop.now(), after);
  EXPECT_EQ(printer.report(), report);
}

TEST_F(ClassicPrinter, AFailedConnectIsCleanedByDisconnectWhoseHidRouteFails) {
  bluetooth->Device(kAddress).connect_failure =
      ::kelvaro::os::OsError(static_cast<std::int32_t>(0x80070490), "Element not found.");
  // The HID manager is not served on this platform; this stand-in only records what reaches it
  // and answers as an unserved channel does (an empty reply).
  std::vector<engine::Value> hidDisconnects;
  // The handler takes the raw message, decodes it to record the arguments and answers with no
  // bytes, which the client turns into a PlatformError with the code "channel-error".
  host->messenger().setHandler(
      "pellora.channel.kelvaro.BluetoothHidManagerPlatformChannel.disconnect",
      [&](const engine::Bytes& message, engine::Reply reply) {
        hidDisconnects.push_back(kelvaro::ChannelCodec::instance().decode(message));
        reply({});
      });
  EXPECT_THROW(connect(), kelvaro::PlatformError);
  EXPECT_FALSE(printer.connected());
  EXPECT_FALSE(bluetooth->Linked(kAddress));
  // The failed connect left no serial record: the disconnect goes to the HID manager.
  try {
    loop.run(printer.disconnect());
    // Reached only if the disconnect succeeds, which would mean that the HID manager's failure was
    // swallowed.
    ADD_FAILURE() << "disconnected";
  } catch (const kelvaro::PlatformError& error) {
    EXPECT_EQ(error.code(), "channel-error");
  }
  // Exactly one call, whose argument list holds just the printer's address as the caller wrote it.
  EXPECT_EQ(hidDisconnects,
            (std::vector<engine::Value>{engine::Value(engine::List{engine::Value(kPrinterId)})}));
  EXPECT_FALSE(bluetooth->Linked(kAddress)) << "the serial port is closed";
  // The printer forgets the device even though its disconnect threw.
  EXPECT_EQ(printer.device(), std::nullopt);
  // A report is there after a connect that failed, although no link was made.
  EXPECT_NE(printer.report(), std::nullopt);
}

}  // namespace
}  // namespace pellora
