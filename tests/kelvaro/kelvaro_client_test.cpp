// The classic-Bluetooth client behind the Kelvaro facade, against a plug-in made of the
// plug-in's own channel handlers over one messenger on the virtual loop: the serial UUID on
// connect, overlapping connects, transport routing, the plug-in's calls turned into callbacks.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "async/spawn.h"
#include "async/virtual_loop.h"
#include "engine/binary_messenger.h"
#include "engine/channel_name.h"
#include "kelvaro/kelvaro.h"
#include "kelvaro/src/channels/platform_error.h"
#include "kelvaro/src/platforms/accessory_manager.h"
#include "plugin/channels/accessory_channels.h"
#include "plugin/channels/serial_channels.h"

namespace pellora {
namespace {

using namespace std::chrono_literals;
using engine::Bytes;
using engine::Value;
using kelvaro::AccessoryManager;
using kelvaro::BluetoothConnectionEvent;
using kelvaro::BluetoothConnectionState;
using kelvaro::BluetoothTransport;
using kelvaro::Kelvaro;
using kelvaro::PlatformError;
using SerialError = ::kelvaro_serial::ChannelError;
using Completion = std::function<void(std::optional<SerialError>)>;

// Drives the static Kelvaro facade from connect to disconnect and checks which plug-in operations
// it reaches, in which order and at what loop time. A call goes from the facade over the messenger
// to PluginSerial or PluginAccessories, which log it and complete it; events go the other way,
// from the plug-in's callback channels to the callbacks set on the facade. The client is shared
// static state, so the fixture attaches it for each test and detaches it afterwards. A successful
// connect records a route for the address, and later sends and disconnects follow that route.
const std::string kSpp = "00001101-0000-1000-8000-00805F9B34FB";

// The plug-in's serial operations. A connect takes two seconds of loop time and fails for the
// address "OFF"; disconnects and sends answer at once.
class PluginSerial final : public ::kelvaro_serial::BluetoothSerialPlatformChannel {
 public:
  explicit PluginSerial(VirtualLoop& loop) : loop_(&loop) {}

  void Connect(const std::string& deviceId, const std::string& serviceUuid,
               Completion result) override {
    // Logged when the request arrives, and again below when it ends, so a test can see whether
    // another call slipped in between.
    calls.push_back("connect " + deviceId + " " + serviceUuid);
    // The callback runs two seconds later, when the arguments of this call may be gone, so it owns
    // the completion and a copy of the address.
    loop_->schedule(loop_->now() + 2s, [this, result = std::move(result), deviceId] {
      // Marks the end of the attempt and not its success: "OFF" logs it too, just before its
      // error.
      calls.push_back("connected " + deviceId);
      if (deviceId == "OFF") {
        result(SerialError("-2147023673", "The device is not reachable.", Value()));
      } else {
        result(std::nullopt);
      }
    });
  }
  void Disconnect(const std::string& deviceId, Completion result) override {
    calls.push_back("disconnect " + deviceId);
    result(std::nullopt);
  }
  void Send(const std::string& deviceId, const std::vector<std::uint8_t>& data,
            Completion result) override {
    calls.push_back("send " + deviceId + " " + std::to_string(data.size()));
    result(std::nullopt);
  }

  std::vector<std::string> calls;

 private:
  VirtualLoop* loop_;
};

// The plug-in's accessory operations: paired devices as configured, the picker answering at once.
class PluginAccessories final : public ::kelvaro::AccessoryPlatformChannel {
 public:
  void ShowBluetoothAccessoryPicker(
      const engine::List& withNames,
      std::function<void(std::optional<::kelvaro::ChannelError>)> result) override {
    pickerRequests.push_back(withNames);
    result(std::nullopt);
  }
  std::optional<::kelvaro::ChannelError> StartScan() override { return std::nullopt; }
  std::optional<::kelvaro::ChannelError> StopScan() override { return std::nullopt; }
  ::kelvaro::ErrorOr<bool> IsScanning() override { return false; }
  ::kelvaro::ErrorOr<std::vector<::kelvaro::BluetoothDevice>> GetPairedDevices() override {
    return paired;
  }
  void Pair(const std::string&, std::function<void(::kelvaro::ErrorOr<bool>)> result) override {
    result(false);
  }
  void Unpair(const std::string&,
              std::function<void(std::optional<::kelvaro::ChannelError>)> result) override {
    result(std::nullopt);
  }

  // Set by a test before it asks for the paired devices.
  std::vector<::kelvaro::BluetoothDevice> paired;
  std::vector<engine::List> pickerRequests;
};

class KelvaroClient : public testing::Test {
 protected:
  KelvaroClient() {
    // Attaching registers no receivers for the plug-in's calls yet; that happens with the client's
    // first operation.
    Kelvaro::attach(messenger);
    ::kelvaro_serial::BluetoothSerialPlatformChannel::SetUp(messenger, &serial);
    ::kelvaro::AccessoryPlatformChannel::SetUp(messenger, &accessories);
  }
  // The client goes before its messenger.
  ~KelvaroClient() override { Kelvaro::detach(); }

  // Starts `task` now and records how it ended ("ok" or the failure's text).
  void start(Task<void> task, std::optional<std::string>& outcome) {
    // The handler is given the exception of a failed task. A PlatformError is recorded by its code
    // and other exceptions by their text, so the more specific catch has to stand first. "ok"
    // comes from then(), which writes it after the awaited task has ended without throwing.
    spawn(loop, std::move(task), [&outcome](std::exception_ptr failure) {
      try {
        std::rethrow_exception(failure);
      } catch (const PlatformError& error) {
        outcome = error.code();
      } catch (const std::exception& error) {
        outcome = error.what();
      }
    });
    // Runs what is ready now without reaching the plug-in's two-second completion; tests move the
    // clock themselves with advance().
    loop.runUntilIdle();
  }

  // Takes the task by value so that the coroutine owns it while suspended. `outcome` is held by
  // reference and must outlive the task. If the awaited task throws, the assignment is skipped and
  // the handler in start() records the failure instead.
  static Task<void> then(Task<void> task, std::optional<std::string>& outcome) {
    co_await std::move(task);
    outcome = "ok";
  }

  // Gives nullopt when no transport is recorded for the address.
  std::optional<BluetoothTransport> route(const std::string& address) {
    return AccessoryManager::instance().router().lookup(address);
  }

  VirtualLoop loop;
  engine::BinaryMessenger messenger{loop};
  PluginSerial serial{loop};
  PluginAccessories accessories;
};

TEST_F(KelvaroClient, ConnectAsksForTheSerialPortAndLaterCallsTakeTheSerialWay) {
  // The caller passes just an address; the serial UUID seen in the log below is added by the
  // client.
  loop.run(Kelvaro::connect("AA:BB"));
  EXPECT_EQ(route("AA:BB"), BluetoothTransport::spp);
  loop.run(Kelvaro::send("AA:BB", Bytes{1, 2, 3}));
  loop.run(Kelvaro::disconnect("AA:BB"));
  EXPECT_EQ(serial.calls, (std::vector<std::string>{"connect AA:BB " + kSpp, "connected AA:BB",
                                                    "send AA:BB 3", "disconnect AA:BB"}));
  // Disconnecting removes the route, so the address is unknown again.
  EXPECT_EQ(route("AA:BB"), std::nullopt);
}

TEST_F(KelvaroClient, ASecondConnectToTheSameAddressFailsAtOnceWhileTheFirstRuns) {
  std::optional<std::string> first;
  std::optional<std::string> second;
  std::optional<std::string> other;
  // The same variable goes to both helpers: then() writes the success and start() the failure, so
  // one place shows how the call ended.
  start(then(Kelvaro::connect("AA"), first), first);
  start(then(Kelvaro::connect("AA"), second), second);
  start(then(Kelvaro::connect("BB"), other), other);
  // The refusal is there before the clock has moved, while the first connect still has no outcome.
  EXPECT_EQ(second, "A connection to AA is already in progress");
  EXPECT_EQ(first, std::nullopt);
  loop.advance(2s);
  EXPECT_EQ(first, "ok");
  EXPECT_EQ(other, "ok");  // different addresses connect side by side
  EXPECT_FALSE(AccessoryManager::instance().connecting("AA"));
  // The mark for a running connect is gone, so the same address is accepted again, even though it
  // is already connected.
  loop.run(Kelvaro::connect("AA"));
  // Three connects reached the plug-in, two for AA and one for BB, with two entries each. The
  // refused one left no entry.
  EXPECT_EQ(serial.calls.size(), 6u);
}

TEST_F(KelvaroClient, AFailedConnectLeavesNoTraceAndANewConnectIsAccepted) {
  EXPECT_THROW(
      {
        try {
          // The inner catch checks code and message and then rethrows, because EXPECT_THROW has to
          // see the exception as well.
          loop.run(Kelvaro::connect("OFF"));
        } catch (const PlatformError& error) {
          EXPECT_EQ(error.code(), "-2147023673");
          EXPECT_EQ(error.message(), "The device is not reachable.");
          throw;
        }
      },
      PlatformError);
  EXPECT_EQ(route("OFF"), std::nullopt);
  EXPECT_FALSE(AccessoryManager::instance().connecting("OFF"));
  // Fails with the plug-in's error once more, so the first failure has not left the address
  // blocked.
  EXPECT_THROW(loop.run(Kelvaro::connect("OFF")), PlatformError);
}

TEST_F(KelvaroClient, DisconnectDuringAConnectWaitsForItsEndThenClosesTheSerialPort) {
  struct Case {
    std::string address;
    std::string connectOutcome;
  };
  // The disconnect must reach the serial port whether the connect succeeds or fails. For "OFF"
  // this differs from a disconnect made after the failure, which finds no route and goes to the
  // HID manager, as the next test shows.
  for (const Case& c : {Case{"AA", "ok"}, Case{"OFF", "-2147023673"}}) {
    SCOPED_TRACE(c.address);
    serial.calls.clear();
    std::optional<std::string> connected;
    std::optional<std::string> disconnected;
    start(then(Kelvaro::connect(c.address), connected), connected);
    start(then(Kelvaro::disconnect(c.address), disconnected), disconnected);
    loop.advance(1s);
    // One of the two seconds has passed, so the connect is still running and the disconnect has to
    // be waiting.
    EXPECT_EQ(disconnected, std::nullopt);
    loop.advance(1s);
    EXPECT_EQ(connected, c.connectOutcome);
    EXPECT_EQ(disconnected, "ok");
    // "disconnect" after "connected" proves the order: the plug-in is not asked to close the port
    // while it is still opening it.
    EXPECT_EQ(serial.calls,
              (std::vector<std::string>{"connect " + c.address + " " + kSpp,
                                        "connected " + c.address, "disconnect " + c.address}));
    EXPECT_EQ(route(c.address), std::nullopt);
  }
}

TEST_F(KelvaroClient, AddressesWithoutASerialRecordGoToTheHidManagerWhichNobodyServes) {
  // AA has a serial route and OFF has none after its failure. The calls below use addresses for
  // which no route exists.
  loop.run(Kelvaro::connect("AA"));
  EXPECT_THROW(loop.run(Kelvaro::connect("OFF")), PlatformError);
  // Functions and not finished tasks, so that each call is made inside the loop that checks it.
  // The last entry shows that addresses are compared as written: "aa" does not find the route of
  // "AA".
  const std::vector<std::pair<std::string, std::function<Task<void>()>>> calls = {
      {"send, never connected", [] { return Kelvaro::send("CC", Bytes{1}); }},
      {"disconnect, never connected", [] { return Kelvaro::disconnect("CC"); }},
      {"send after a failed connect", [] { return Kelvaro::send("OFF", Bytes{1}); }},
      {"disconnect after a failed connect", [] { return Kelvaro::disconnect("OFF"); }},
      {"address in another letter case", [] { return Kelvaro::send("aa", Bytes{1}); }},
  };
  for (const auto& [name, call] : calls) {
    SCOPED_TRACE(name);
    try {
      loop.run(call());
      ADD_FAILURE() << "succeeded";
    } catch (const PlatformError& error) {
      EXPECT_EQ(error.code(), "channel-error");
      // The channel name in the message shows where the call went. No handler is registered for
      // that channel here, hence the channel-error.
      EXPECT_NE(error.message().find("BluetoothHidManagerPlatformChannel"), std::string::npos);
    }
  }
  // The serial connection is untouched by all that.
  EXPECT_EQ(route("AA"), BluetoothTransport::spp);
}

TEST_F(KelvaroClient, ThePluginsCallsBecomeCallbacksOrAreDroppedAndAlwaysAnsweredEmpty) {
  ::kelvaro_serial::BluetoothSerialCallbackChannel serialEvents(messenger);
  ::kelvaro::AccessoryCallbackChannel deviceEvents(messenger);
  std::vector<std::string> answers;
  const auto ok = [&] { answers.emplace_back("ok"); };
  // Generic because the serial and the accessory channel have different error types, both with a
  // Code().
  const auto failed = [&](const auto& error) { answers.push_back("error " + error.Code()); };

  // Before the client's first use nobody receives the plug-in's calls.
  serialEvents.OnData("AA", {1, 2}, ok, failed);
  loop.runUntilIdle();
  // The client is attached but has not been used, so its receivers are not registered and the
  // plug-in gets a channel-error.
  EXPECT_EQ(answers, (std::vector<std::string>{"error channel-error"}));
  answers.clear();

  // Received from then on; with no callback set they are dropped, and answered.
  loop.run(Kelvaro::showBluetoothAccessoryPicker());
  serialEvents.OnData("AA", {1, 2}, ok, failed);
  serialEvents.OnConnectionStateChanged("AA", true, ok, failed);
  deviceEvents.OnDeviceDiscover(
      ::kelvaro::BluetoothDevice("AA", nullptr, true, nullptr, 0, nullptr, nullptr), ok, failed);
  loop.runUntilIdle();
  // An event without a callback is still a success for the plug-in; it is not told that nobody was
  // interested.
  EXPECT_EQ(answers, (std::vector<std::string>{"ok", "ok", "ok"}));

  std::vector<std::string> seen;
  Kelvaro::onData([&](const std::string& address, const Bytes& bytes) {
    seen.push_back("data " + address + " " + std::to_string(bytes.size()));
  });
  Kelvaro::onConnectionStateChanged([&](const BluetoothConnectionEvent& event) {
    seen.push_back(event.address +
                   (event.state == BluetoothConnectionState::connected ? " up" : " down"));
  });
  loop.run(Kelvaro::connect("AA"));  // the facade hands its callbacks over on every operation
  serialEvents.OnData("AA", {1, 2, 3}, ok, failed);
  serialEvents.OnConnectionStateChanged("AA", false, ok, failed);
  loop.runUntilIdle();
  EXPECT_EQ(seen, (std::vector<std::string>{"data AA 3", "AA down"}));

  // Clearing the callback works at once, with no further operation needed. The event below is
  // dropped but still answered.
  Kelvaro::onData(nullptr);
  serialEvents.OnData("AA", {4}, ok, failed);
  loop.runUntilIdle();
  EXPECT_EQ(seen.size(), 2u);
  EXPECT_EQ(answers.size(), 6u);
  // Six successes since the clear: three events before any callback was set, two that were seen
  // and one that was dropped.
  EXPECT_EQ(std::count(answers.begin(), answers.end(), "ok"), 6);
}

TEST_F(KelvaroClient, AHidConnectionRoutesTheAddressToTheHidManager) {
  loop.run(Kelvaro::connect("AA"));
  std::vector<BluetoothConnectionEvent> events;
  Kelvaro::onConnectionStateChanged(
      [&](const BluetoothConnectionEvent& event) { events.push_back(event); });
  // The callback was set after the connect, and this operation hands it to the client before the
  // event arrives.
  loop.run(Kelvaro::send("AA", Bytes{1}));
  // As the HID manager of another platform would call it.
  const auto& codec = ::kelvaro_serial::BluetoothSerialCallbackChannel::GetCodec();
  // The message holds just a string and a bool, so the serial channel's codec can write it for the
  // HID channel. No reply is asked for.
  messenger.send(engine::channelName("kelvaro.BluetoothHidManagerCallbackChannel."
                                     "onConnectionStateChanged"),
                 codec.encode(engine::List{Value("AA"), Value(true)}));
  loop.runUntilIdle();
  // The event replaces the serial route that the connect had recorded. The send further down
  // therefore goes to the HID manager and fails, as nothing handles its channel.
  EXPECT_EQ(route("AA"), BluetoothTransport::hid);
  EXPECT_EQ(events,
            (std::vector<BluetoothConnectionEvent>{{"AA", BluetoothConnectionState::connected}}));
  EXPECT_THROW(loop.run(Kelvaro::send("AA", Bytes{1})), PlatformError);
}

TEST_F(KelvaroClient, PairedDevicesComeAsTheyAreAndAMissingListIsANullError) {
  const std::string name = "D520-BT";
  // A null name pointer means that the field is missing. It has to arrive as nullopt and not as an
  // empty string.
  accessories.paired = {
      ::kelvaro::BluetoothDevice("AA", nullptr, true, nullptr, 0, nullptr, nullptr),
      ::kelvaro::BluetoothDevice("BB", &name, true, nullptr, -40, nullptr, nullptr)};
  const auto devices = loop.run(Kelvaro::getPairedDevices());
  ASSERT_EQ(devices.size(), 2u);
  EXPECT_EQ(devices[0].address, "AA");
  EXPECT_EQ(devices[0].name, std::nullopt);
  EXPECT_EQ(devices[1].name, "D520-BT");

  // A plug-in that answers [null].
  messenger.setHandler(
      engine::channelName("kelvaro.AccessoryPlatformChannel.getPairedDevices"),
      [](const Bytes&, engine::Reply reply) {
        reply(::kelvaro::AccessoryPlatformChannel::GetCodec().encode(engine::List{Value()}));
      });
  try {
    loop.run(Kelvaro::getPairedDevices());
    ADD_FAILURE() << "succeeded";
  } catch (const PlatformError& error) {
    EXPECT_EQ(error.code(), "null-error");
    EXPECT_EQ(error.message(), "Host platform returned null value for non-null return value.");
  }
  // No plug-in at all.
  ::kelvaro::AccessoryPlatformChannel::SetUp(messenger, nullptr);
  try {
    loop.run(Kelvaro::getPairedDevices());
    ADD_FAILURE() << "succeeded";
  } catch (const PlatformError& error) {
    EXPECT_EQ(error.code(), "channel-error");
    EXPECT_EQ(error.message(),
              "Unable to establish connection on channel: "
              "\"pellora.channel.kelvaro.AccessoryPlatformChannel.getPairedDevices\".");
  }
}

TEST_F(KelvaroClient, ThePickerIsAskedForWithOneEmptyList) {
  loop.run(Kelvaro::showBluetoothAccessoryPicker());
  // Has to stop the test on failure, since the next line reads the first request.
  ASSERT_EQ(accessories.pickerRequests.size(), 1u);
  EXPECT_TRUE(accessories.pickerRequests[0].empty());
}

TEST_F(KelvaroClient, DetachingRemovesTheReceiversAndAnUnattachedClientFailsWhenAwaited) {
  const std::string onData = engine::channelName("kelvaro.BluetoothSerialCallbackChannel.onData");
  EXPECT_FALSE(messenger.hasHandler(onData));  // nothing until the first use
  loop.run(Kelvaro::showBluetoothAccessoryPicker());
  EXPECT_TRUE(messenger.hasHandler(onData));
  // The fixture's destructor detaches once more, so detaching twice has to be harmless.
  Kelvaro::detach();
  EXPECT_FALSE(messenger.hasHandler(onData));
  // The returned task carries the failure: the logic_error appears when the loop runs it, so code
  // that creates a task without awaiting it does not notice.
  auto call = Kelvaro::connect("AA");  // making the call does not fail yet
  EXPECT_THROW(loop.run(std::move(call)), std::logic_error);
}

TEST(KelvaroInterface, OperationsAPlatformDoesNotProvideAreUnimplemented) {
  // Overrides the one member it needs to be created; the operations called below are the
  // interface's own defaults.
  struct Bare final : kelvaro::KelvaroInterface {
    void useCallbacks(std::shared_ptr<kelvaro::KelvaroCallbacks>) override {}
  } bare;
  VirtualLoop loop;
  try {
    loop.run(bare.send("AA", Bytes{}));
    ADD_FAILURE() << "succeeded";
  } catch (const kelvaro::UnimplementedError& error) {
    EXPECT_STREQ(error.what(), "send() has not been implemented.");
  }
  // An operation that returns a value fails in the same way, and not with an empty list.
  EXPECT_THROW(loop.run(bare.getPairedDevices()), kelvaro::UnimplementedError);
}

}  // namespace
}  // namespace pellora
