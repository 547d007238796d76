// The serial manager against simulated Bluetooth with virtual printers, on virtual time: connect
// and its failures, the one write queue, the read loop and connection-state events as the
// application receives them.
#include "plugin/bluetooth_serial_manager.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "async/virtual_loop.h"
#include "engine/headless_host.h"
#include "kelvaro/src/channels/serial_channels.h"
#include "plugin/kelvaro_plugin.h"
#include "plugin/os/simulated/simulated_bluetooth.h"

namespace kelvaro::internal {
// GoogleTest looks PrintTo up through the namespaces of the argument's type, so it stands here and
// not in the anonymous namespace below. A failed comparison of errors then shows the code and the
// message.
inline void PrintTo(const ChannelError& error, std::ostream* out) {
  *out << "ChannelError(" << error.Code() << ", " << error.Message() << ")";
}
}  // namespace kelvaro::internal

namespace {

using namespace std::chrono_literals;
using kelvaro::BluetoothSerialManager;
using kelvaro::os::OsError;
using kelvaro::os::SimulatedBluetooth;
using kelvaro::os::SimulatedDevice;
using kelvaro_serial::ChannelError;
using pellora::TimePoint;
using pellora::VirtualLoop;
using Bytes = std::vector<std::uint8_t>;

namespace failure = kelvaro::os::failure;

// Failure messages quote the identifier exactly as it was passed, so the expected texts below
// depend on this spelling, upper case and hyphens included.
const std::string kSpp = "00001101-0000-1000-8000-00805F9B34FB";
// Each device is written twice, as a number for the simulated Bluetooth and as text for the
// manager. The first pair of the text is the highest byte (0xDC… is "DC:…"), and both forms must
// change together.
constexpr kelvaro::os::BluetoothAddress kPrinter = 0xDC0D30A1B2C3;
const std::string kPrinterId = "DC:0D:30:A1:B2:C3";
constexpr kelvaro::os::BluetoothAddress kOther = 0x112233445566;
const std::string kOtherId = "11:22:33:44:55:66";

// The application's end of the serial events, written down as they arrive.
class Events final : public pellora::kelvaro::BluetoothSerialCallbackChannel {
 public:
  // Joins the identifier and the new state into one string, such as "11:22:33:44:55:66 connected",
  // so a test can compare the whole history with a single list.
  void onConnectionStateChanged(const std::string& deviceId, bool connected) override {
    states.push_back(deviceId + (connected ? " connected" : " disconnected"));
  }
  void onData(const std::string& deviceId, const Bytes& bytes) override {
    data.push_back({deviceId, bytes});
  }

  // States and data go into separate lists, so the order of a state relative to data is not
  // recorded.
  std::vector<std::string> states;
  std::vector<std::pair<std::string, Bytes>> data;
};

// How one call of the manager completed.
struct Call {
  // Needed beside the error, because an empty error means success once the call is done but is
  // also the value before it completes.
  bool done = false;
  std::optional<ChannelError> error;
  // Virtual time of the completion, which makes exact comparisons such as 10 ms possible.
  TimePoint at{};
};

class SerialManager : public testing::Test {
 protected:
  // The members are all initialised before this body runs, so the manager already exists when the
  // devices are added and the event receiver is registered.
  SerialManager() {
    printer = &bluetooth->AddDevice(kPrinter, {.name = "D520-BT"});
    other = &bluetooth->AddDevice(kOther, {.name = "M02"});
    pellora::kelvaro::BluetoothSerialCallbackChannel::setUp(host.messenger(), &events);
    host.window().show();
  }

  std::shared_ptr<Call> call() { return std::make_shared<Call>(); }
  // The completion shares ownership of the outcome, so it may run after the test has dropped its
  // own pointer. It also captures the fixture, so it must not run once the fixture is gone. A
  // second completion fails the test.
  BluetoothSerialManager::Completion recorder(const std::shared_ptr<Call>& outcome) {
    return [this, outcome](std::optional<ChannelError> error) {
      EXPECT_FALSE(outcome->done) << "completed twice";
      outcome->done = true;
      outcome->error = std::move(error);
      outcome->at = loop.now();
      // Only the address is kept, for comparing the order of completions; it does not keep the
      // call's record alive.
      completions.push_back(outcome.get());
    };
  }

  // Returns without running the loop, so a test can tell a call that completes at once from one
  // that waits for the system.
  std::shared_ptr<Call> connect(const std::string& id, const std::string& uuid = kSpp) {
    auto outcome = call();
    manager->Connect(id, uuid, recorder(outcome));
    return outcome;
  }
  std::shared_ptr<Call> send(const std::string& id, Bytes bytes) {
    auto outcome = call();
    manager->Send(id, bytes, recorder(outcome));
    return outcome;
  }
  std::shared_ptr<Call> disconnect(const std::string& id) {
    auto outcome = call();
    manager->Disconnect(id, recorder(outcome));
    return outcome;
  }
  // Connects and runs the loop until the "connected" event has been delivered too. A failed ASSERT
  // leaves only this helper: the test is marked as failed, but its body goes on.
  void connected(const std::string& id) {
    const auto outcome = connect(id);
    loop.runUntilIdle();
    ASSERT_TRUE(outcome->done);
    ASSERT_EQ(outcome->error, std::nullopt);
  }

  // Declared first because the Bluetooth and the host are built on it. Members are destroyed in
  // reverse order, so the loop outlives everything that refers to it.
  VirtualLoop loop;
  std::ostringstream log;
  std::shared_ptr<SimulatedBluetooth> bluetooth = std::make_shared<SimulatedBluetooth>(loop);
  pellora::sim::VirtualClassicPrinter* printer;
  pellora::sim::VirtualClassicPrinter* other;
  pellora::engine::HeadlessHost host{loop};
  Events events;
  std::vector<Call*> completions;
  // Declared last, since it takes the host, the Bluetooth and the log. A shared pointer lets a
  // test give the manager up early.
  std::shared_ptr<BluetoothSerialManager> manager =
      std::make_shared<BluetoothSerialManager>(host.registrarForPlugin("Kelvaro"), bluetooth, log);
};

TEST_F(SerialManager, ConnectsToTheSerialPortHoweverItsIdentifierIsWritten) {
  for (const std::string& uuid :
       {kSpp, "{" + kSpp + "}", std::string("0000110100001000800000805f9b34fb")}) {
    SCOPED_TRACE(uuid);
    const auto outcome = connect(kPrinterId, uuid);
    EXPECT_FALSE(outcome->done) << "completed before the system answered";
    loop.runUntilIdle();
    ASSERT_TRUE(outcome->done);
    EXPECT_EQ(outcome->error, std::nullopt);
    EXPECT_TRUE(printer->connected());
    // Without this, the next round would find the device connected and be answered without a new
    // connect, and the count below would stay at 1.
    disconnect(kPrinterId);
    loop.runUntilIdle();
    EXPECT_FALSE(printer->connected());
  }
  EXPECT_EQ(bluetooth->Connects(kPrinter), 3);
}

TEST_F(SerialManager, FailedConnectsSayWhyAndAnnounceNothing) {
  constexpr kelvaro::os::BluetoothAddress kNoService = 0xA0, kClosedService = 0xA1, kOff = 0xA2;
  bluetooth->AddDevice(kNoService, {.serial_service = false});
  bluetooth->AddDevice(kClosedService, {.service_opens = false});
  bluetooth->AddDevice(kOff,
                       {.connect_failure = OsError(failure::kTimedOut, failure::kTimedOutText)});
  // One digit short: the last group has 11 digits instead of 12.
  const std::string shortUuid = "00001101-0000-1000-8000-00805F9B34F";
  struct Case {
    std::string id;
    std::string uuid;
    std::string code;
    std::string message;
  };
  // The cases cover the checks in turn: identifier, address, device, service, opening the service,
  // and the connect itself. An error from the system keeps its own text, with its code as a
  // decimal string. The lower-case "a1" shows that addresses are accepted in either case.
  const std::vector<Case> cases = {
      {kPrinterId, shortUuid, "InvalidUUID", "Invalid UUID: " + shortUuid},
      {"DC:0D:30:A1:B2", kSpp, "InvalidAddress", "Invalid device address: DC:0D:30:A1:B2"},
      // The identifier is checked first.
      {"DC:0D:30:A1:B2", shortUuid, "InvalidUUID", "Invalid UUID: " + shortUuid},
      {"01:02:03:04:05:06", kSpp, "NotFound", "Device not found"},
      {"00:00:00:00:00:A0", kSpp, "ServiceNotFound",
       "Service " + kSpp + " not found on 00:00:00:00:00:A0"},
      {kPrinterId, "0000110A-0000-1000-8000-00805F9B34FB", "ServiceNotFound",
       "Service 0000110A-0000-1000-8000-00805F9B34FB not found on " + kPrinterId},
      {"00:00:00:00:00:a1", kSpp, "ServiceNotFound", "Failed to access service " + kSpp},
      {"00:00:00:00:00:A2", kSpp, "-2147014836", failure::kTimedOutText},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.id + " " + c.uuid);
    const auto outcome = connect(c.id, c.uuid);
    loop.runUntilIdle();
    ASSERT_TRUE(outcome->done);
    EXPECT_EQ(outcome->error, ChannelError(c.code, c.message));
    // The error is read without running the loop: a send to a device that is not connected is
    // refused before the call returns.
    const auto sent = send(c.id, {1});
    EXPECT_EQ(sent->error, ChannelError("NotFound", "Device not connected"));
  }
  loop.runUntilIdle();
  EXPECT_TRUE(events.states.empty());
  EXPECT_EQ(log.str(), "");
}

// This holds only once the first connect has finished. Two connects under way together each open a
// socket, as AReconnectReplacesTheSocketWithoutADisconnectedEvent shows.
TEST_F(SerialManager, ConnectingAConnectedDeviceAnswersAtOnceAndAnnouncesAgain) {
  connected(kPrinterId);
  const auto again = connect(kPrinterId);
  EXPECT_TRUE(again->done);
  EXPECT_EQ(again->error, std::nullopt);
  loop.runUntilIdle();
  EXPECT_EQ(bluetooth->Connects(kPrinter), 1);
  EXPECT_EQ(events.states,
            (std::vector<std::string>{kPrinterId + " connected", kPrinterId + " connected"}));
}

// The other device exists in the simulation but was never connected; the connected printer must
// keep its link.
TEST_F(SerialManager, DisconnectingAnUnknownDeviceSucceedsSilently) {
  connected(kPrinterId);
  const auto outcome = disconnect(kOtherId);
  EXPECT_TRUE(outcome->done);
  EXPECT_EQ(outcome->error, std::nullopt);
  loop.runUntilIdle();
  EXPECT_EQ(events.states, std::vector<std::string>{kPrinterId + " connected"});
  EXPECT_TRUE(printer->connected());
}

TEST_F(SerialManager, DisconnectClosesTheLinkAndAnnouncesItOnce) {
  connected(kPrinterId);
  const auto outcome = disconnect(kPrinterId);
  // Checked before the loop runs: the completion, the closed link and the refusal of further sends
  // all take effect within the call itself.
  EXPECT_TRUE(outcome->done);
  EXPECT_FALSE(printer->connected());
  EXPECT_EQ(send(kPrinterId, {1})->error, ChannelError("NotFound", "Device not connected"));
  // The read loop ends when its socket closes, without a second event.
  loop.runUntilIdle();
  EXPECT_EQ(events.states,
            (std::vector<std::string>{kPrinterId + " connected", kPrinterId + " disconnected"}));
  // The read loop logs its end even when the close was asked for; only the second event is held
  // back.
  EXPECT_EQ(log.str(), "Serial read loop ended for " + kPrinterId + ": " +
                           failure::kOperationAbortedText + "\n");
}

TEST_F(SerialManager, SendsGoOutOneAtATimeInCallOrderAndAFailureDoesNotStopTheNext) {
  bluetooth->Device(kPrinter).store_time = 10ms;
  bluetooth->Device(kOther).store_time = 10ms;
  connected(kPrinterId);
  connected(kOtherId);
  // Applies to one store on this printer, so the first send fails and the third, to the same
  // printer, succeeds.
  bluetooth->FailStores(kPrinter, 1, OsError(failure::kConnectionReset, "The link stalled."));
  // Drops the two connects' completions, so that the list below holds the sends alone.
  completions.clear();
  const TimePoint start = loop.now();
  const auto first = send(kPrinterId, {1, 1});
  const auto second = send(kOtherId, {2, 2});
  const auto third = send(kPrinterId, {3, 3});
  loop.advance(100ms);

  ASSERT_EQ(completions, (std::vector<Call*>{first.get(), second.get(), third.get()}));
  // The caller gets a fixed message; the system's own text goes to the log, checked at the end.
  EXPECT_EQ(first->error, ChannelError("Failed", "Failed to send data"));
  EXPECT_EQ(second->error, std::nullopt);
  EXPECT_EQ(third->error, std::nullopt);
  // Each store starts when the one before it has finished.
  EXPECT_EQ(first->at - start, 10ms);
  // The second send goes to the other device and still waits for the first: with 10 ms a store,
  // the three end at 10, 20 and 30 ms. A queue for each device would finish this one at 10 ms.
  EXPECT_EQ(second->at - start, 20ms);
  EXPECT_EQ(third->at - start, 30ms);
  EXPECT_EQ(printer->written(), (Bytes{3, 3}));
  EXPECT_EQ(other->written(), (Bytes{2, 2}));
  EXPECT_EQ(log.str(), "Send failed: The link stalled.\n");
}

TEST_F(SerialManager, WhatArrivesIsForwardedInLoadsOfAtMost1024Bytes) {
  connected(kPrinterId);
  Bytes reply(3000);
  // Since 7 is odd, the values run through all 256 bytes before repeating, so a shifted byte shows
  // in the comparison.
  for (std::size_t i = 0; i < reply.size(); ++i) reply[i] = static_cast<std::uint8_t>(i * 7);
  bluetooth->SendFromDevice(kPrinter, reply);
  loop.runUntilIdle();
  std::vector<std::size_t> sizes;
  Bytes joined;
  for (const auto& [id, bytes] : events.data) {
    EXPECT_EQ(id, kPrinterId);
    sizes.push_back(bytes.size());
    joined.insert(joined.end(), bytes.begin(), bytes.end());
  }
  // 3000 bytes make two full loads and a rest: 1024 + 1024 + 952.
  EXPECT_EQ(sizes, (std::vector<std::size_t>{1024, 1024, 952}));
  EXPECT_EQ(joined, reply);

  // A few bytes are forwarded as they come, without waiting for more.
  events.data.clear();
  bluetooth->SendFromDevice(kPrinter, {0x7E, 0x01, 0x7E});
  loop.runUntilIdle();
  ASSERT_EQ(events.data.size(), 1u);
  EXPECT_EQ(events.data[0].second, (Bytes{0x7E, 0x01, 0x7E}));
}

TEST_F(SerialManager, APeerClosingTheLinkIsAnnouncedOnceAndLaterSendsFail) {
  connected(kPrinterId);
  printer->drop();
  loop.runUntilIdle();
  EXPECT_EQ(events.states,
            (std::vector<std::string>{kPrinterId + " connected", kPrinterId + " disconnected"}));
  const auto outcome = send(kPrinterId, {1});
  EXPECT_EQ(outcome->error, ChannelError("NotFound", "Device not connected"));
  // The device has already been forgotten, so this takes the path of an unknown device and adds no
  // second event.
  disconnect(kPrinterId);
  loop.runUntilIdle();
  EXPECT_EQ(events.states.size(), 2u);
  // An orderly close by the peer logs nothing, unlike the broken link in the next test.
  EXPECT_EQ(log.str(), "");
}

TEST_F(SerialManager, ABrokenLinkIsLoggedAndAnnounced) {
  connected(kPrinterId);
  bluetooth->BreakLink(kPrinter, OsError(failure::kConnectionReset, failure::kConnectionResetText));
  loop.runUntilIdle();
  EXPECT_EQ(log.str(), "Serial read loop ended for " + kPrinterId + ": " +
                           failure::kConnectionResetText + "\n");
  EXPECT_EQ(events.states,
            (std::vector<std::string>{kPrinterId + " connected", kPrinterId + " disconnected"}));
  EXPECT_EQ(send(kPrinterId, {1})->error, ChannelError("NotFound", "Device not connected"));
}

TEST_F(SerialManager, AReconnectReplacesTheSocketWithoutADisconnectedEvent) {
  // Keeps the first connect unfinished while the second is called; otherwise the second would be
  // answered at once on the existing socket.
  bluetooth->Device(kPrinter).connect_time = 5ms;
  // Both connects are under way before either has finished, so both open a socket.
  const auto first = connect(kPrinterId);
  const auto second = connect(kPrinterId);
  loop.advance(50ms);
  EXPECT_EQ(first->error, std::nullopt);
  EXPECT_EQ(second->error, std::nullopt);
  EXPECT_EQ(bluetooth->Connects(kPrinter), 2);
  EXPECT_EQ(events.states,
            (std::vector<std::string>{kPrinterId + " connected", kPrinterId + " connected"}));
  // The newer socket is the one in use: it reaches the printer, and the printer answers on it.
  const auto sent = send(kPrinterId, {0x1F, 0x11, 0x08});
  bluetooth->SendFromDevice(kPrinter, {9});
  loop.advance(50ms);
  EXPECT_EQ(sent->error, std::nullopt);
  EXPECT_EQ(printer->written(), (Bytes{0x1F, 0x11, 0x08}));
  ASSERT_EQ(events.data.size(), 1u);
  // Still two after more virtual time: the end of the replaced socket's read loop is not reported
  // as a disconnect.
  EXPECT_EQ(events.states.size(), 2u);
}

TEST_F(SerialManager, ShutdownClosesEverythingSilentlyAndAConnectUnderWayClosesItsSocket) {
  connected(kPrinterId);
  bluetooth->Device(kOther).connect_time = 5ms;
  const auto late = connect(kOtherId);
  manager->Shutdown();
  // The link is closed before Shutdown returns, without the loop running.
  EXPECT_FALSE(printer->connected());
  loop.advance(50ms);
  // A connect cannot be recalled, so it completes later with this error, and the socket it opened
  // is closed rather than kept.
  EXPECT_EQ(late->error, ChannelError("Failed", "Serial manager is shutting down"));
  EXPECT_FALSE(bluetooth->Linked(kOther));
  EXPECT_EQ(events.states, std::vector<std::string>{kPrinterId + " connected"});
}

TEST_F(SerialManager, DestroyingThePluginNeverCompletesQueuedSends) {
  auto plugin =
      std::make_unique<kelvaro::KelvaroPlugin>(host.registrarForPlugin("Other"), bluetooth, log);
  // Releases the fixture's manager, so the sends below go through the one that belongs to the
  // plugin.
  manager = nullptr;
  bluetooth->Device(kPrinter).store_time = 10ms;
  kelvaro::BluetoothSerialManager& serial = plugin->SerialManager();
  auto outcome = call();
  serial.Connect(kPrinterId, kSpp, recorder(outcome));
  loop.runUntilIdle();
  ASSERT_EQ(outcome->error, std::nullopt);

  const auto storing = call();
  const auto queued = call();
  const auto alsoQueued = call();
  serial.Send(kPrinterId, {1}, recorder(storing));
  serial.Send(kPrinterId, {2}, recorder(queued));
  serial.Send(kPrinterId, {3}, recorder(alsoQueued));
  // Half of the 10 ms store time: the first send is being stored and the other two are still
  // queued when the plugin goes.
  loop.advance(5ms);
  plugin.reset();
  EXPECT_FALSE(printer->connected());
  // Far longer than three stores of 10 ms, so a queued send that was going to complete would have
  // done so.
  loop.advance(1s);
  EXPECT_FALSE(queued->done);
  EXPECT_FALSE(alsoQueued->done);
  // The store that was under way ends as the closed socket ends it.
  EXPECT_EQ(storing->error, ChannelError("Failed", "Failed to send data"));
  EXPECT_TRUE(printer->written().empty());
  EXPECT_EQ(events.states, std::vector<std::string>{kPrinterId + " connected"});
}

TEST_F(SerialManager, EventsPostedFromOtherThreadsArriveInEachThreadsOrder) {
  connected(kPrinterId);
  constexpr int kThreads = 3;
  constexpr int kEach = 100;
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    // The thread number is captured by value, because the loop variable changes while the threads
    // run.
    threads.emplace_back([this, t] {
      for (int i = 0; i < kEach; ++i) {
        manager->PostData("thread " + std::to_string(t),
                          {static_cast<std::uint8_t>(t), static_cast<std::uint8_t>(i)});
        if (i % 10 == 0) manager->PostConnectionState("thread " + std::to_string(t), true);
      }
    });
  }
  // Meanwhile the UI thread sends, which takes the same lock.
  int sends = 0;
  // The loop must run while the threads post, so that posting and sending overlap. It ends once
  // all 3 × 100 data events have arrived; the last state events and sends are drained after the
  // join.
  while (events.data.size() < std::size_t{kThreads * kEach}) {
    send(kPrinterId, {0x55});
    ++sends;
    loop.runUntilIdle();
  }
  for (auto& thread : threads) thread.join();
  loop.runUntilIdle();
  // The next sequence number expected from each thread. Threads may interleave freely, but each
  // one's numbers must arrive as 0, 1, 2 up to 99.
  std::vector<int> next(kThreads, 0);
  for (const auto& [id, bytes] : events.data) {
    ASSERT_EQ(bytes.size(), 2u);
    ASSERT_EQ(id, "thread " + std::to_string(bytes[0]));
    EXPECT_EQ(bytes[1], next[bytes[0]]++);
  }
  // One event from the fixture's connect, plus ten from each thread (at i = 0, 10, … 90): 1 + 3 ×
  // 100 / 10 = 31.
  EXPECT_EQ(events.states.size(), std::size_t{1 + kThreads * kEach / 10});
  // Every send carried one byte, so the count of bytes written shows that none was lost or
  // repeated.
  EXPECT_EQ(printer->written().size(), static_cast<std::size_t>(sends));
}

}  // namespace
