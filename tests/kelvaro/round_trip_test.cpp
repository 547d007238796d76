// The application's channel clients against the plug-in's handlers, over one messenger on the
// virtual loop: calls, later completions, errors and callbacks in both directions.
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "async/virtual_loop.h"
#include "engine/binary_messenger.h"
#include "kelvaro/src/channels/accessory_channels.h"
#include "kelvaro/src/channels/external_accessory_channel.h"
#include "kelvaro/src/channels/hid_manager_channels.h"
#include "kelvaro/src/channels/platform_error.h"
#include "kelvaro/src/channels/serial_channels.h"
#include "plugin/channels/accessory_channels.h"
#include "plugin/channels/serial_channels.h"

namespace pellora {
namespace {

using namespace std::chrono_literals;
using engine::Bytes;
using engine::List;
using engine::Value;

// Joins the application's channel clients directly to the plug-in's handlers, without the facade,
// so both codecs and both ways of reporting errors have to agree. A client call is encoded,
// carried by the messenger to PluginSerial or PluginAccessories, and its completion travels back
// as a result or a PlatformError. The last test goes the other way, from the plug-in's callback
// channels to an AppReceiver and back. Both directions share one loop, which has to run before an
// outcome can be read.
const std::string kSerialUuid = "00001101-0000-1000-8000-00805F9B34FB";

// The plug-in's serial operations: connect takes two seconds, send records the bytes.
class PluginSerial final : public ::kelvaro_serial::BluetoothSerialPlatformChannel {
 public:
  explicit PluginSerial(VirtualLoop& loop) : loop_(&loop) {}

  std::vector<Bytes> sent;
  // Holds connects and disconnects; sends go to `sent`, where their bytes can be compared.
  std::vector<std::string> calls;

  void Connect(const std::string& device_id, const std::string& service_uuid,
               std::function<void(std::optional<::kelvaro_serial::ChannelError>)> result) override {
    calls.push_back("connect " + device_id + " " + service_uuid);
    // Completes after this call has returned, so the callback keeps the completion and its own
    // copy of the address.
    loop_->schedule(loop_->now() + 2s, [result = std::move(result), device_id] {
      if (device_id == "OFF") {
        // The details carry a number so that the test can tell whether they arrive along with the
        // code and the message.
        result(::kelvaro_serial::ChannelError("-2147023673", "The device is not reachable.",
                                              Value(std::int64_t{42})));
      } else {
        result(std::nullopt);
      }
    });
  }
  void Disconnect(
      const std::string& device_id,
      std::function<void(std::optional<::kelvaro_serial::ChannelError>)> result) override {
    calls.push_back("disconnect " + device_id);
    result(std::nullopt);
  }
  void Send(const std::string&, const std::vector<std::uint8_t>& data,
            std::function<void(std::optional<::kelvaro_serial::ChannelError>)> result) override {
    sent.push_back(data);
    result(std::nullopt);
  }

 private:
  VirtualLoop* loop_;
};

// The plug-in's accessory operations, serving two paired devices.
class PluginAccessories final : public ::kelvaro::AccessoryPlatformChannel {
 public:
  // Stays nullopt until the picker is requested, so a request with no names differs from no
  // request at all.
  std::optional<std::vector<std::string>> pickerNames;

  void ShowBluetoothAccessoryPicker(
      const List& with_names,
      std::function<void(std::optional<::kelvaro::ChannelError>)> result) override {
    // Creates a fresh empty list, dropping the names of an earlier request. Each entry is then
    // read as a string, since the channel delivers an untyped list.
    pickerNames.emplace();
    for (const Value& name : with_names) pickerNames->push_back(name.get<std::string>());
    result(std::nullopt);
  }
  std::optional<::kelvaro::ChannelError> StartScan() override { return std::nullopt; }
  std::optional<::kelvaro::ChannelError> StopScan() override { return std::nullopt; }
  ::kelvaro::ErrorOr<bool> IsScanning() override { return false; }
  ::kelvaro::ErrorOr<std::vector<::kelvaro::BluetoothDevice>> GetPairedDevices() override {
    // The first device passes a pointer to an empty string and not a null pointer, so it has a
    // name that is empty. Null is used for the fields that are missing.
    const std::string unnamed;
    const std::string printer = "D520-BT";
    return std::vector<::kelvaro::BluetoothDevice>{
        {"00:11:22:33:44:55", &unnamed, true, nullptr, 0, nullptr, nullptr},
        {"66:77:88:99:AA:BB", &printer, true, nullptr, -58, nullptr, nullptr}};
  }
  void Pair(const std::string&, std::function<void(::kelvaro::ErrorOr<bool>)> result) override {
    result(true);
  }
  void Unpair(const std::string&,
              std::function<void(std::optional<::kelvaro::ChannelError>)> result) override {
    // Fails for every address, and without details, unlike the error of a failed connect.
    result(::kelvaro::ChannelError("NotFound", "Device not found"));
  }
};

// The clients, the messenger and the plug-in's objects all hang on the one loop, which therefore
// has to be declared first.
class RoundTrip : public testing::Test {
 protected:
  RoundTrip() {
    ::kelvaro::AccessoryPlatformChannel::SetUp(messenger, &accessories);
    ::kelvaro_serial::BluetoothSerialPlatformChannel::SetUp(messenger, &serial);
  }

  // Runs `task` and returns the PlatformError it failed with.
  template <typename T>
  kelvaro::PlatformError failureOf(Task<T> task) {
    // Returns a copy of the error for the test to examine. Other exceptions pass through, and a
    // task that succeeds gives the code "no failure", so an unexpected success shows up in the
    // comparison.
    try {
      loop.run(std::move(task));
    } catch (const kelvaro::PlatformError& error) {
      return error;
    }
    return kelvaro::PlatformError("no failure");
  }

  VirtualLoop loop;
  engine::BinaryMessenger messenger{loop};
  PluginSerial serial{loop};
  PluginAccessories accessories;
  kelvaro::BluetoothSerialPlatformChannel serialClient{messenger};
  kelvaro::AccessoryPlatformChannel accessoryClient{messenger};
};

TEST_F(RoundTrip, ConnectCompletesWhenThePluginDoes) {
  loop.run(serialClient.connect("AA", kSerialUuid));
  // The client's task ends with the plug-in's completion and not when the request is delivered.
  // The total is exactly two seconds, so carrying the messages adds no virtual time.
  EXPECT_EQ(loop.elapsed(), 2s);
  EXPECT_EQ(serial.calls, std::vector<std::string>{"connect AA " + kSerialUuid});

  // 70000 bytes are more than a 16-bit length can express (65535), so the long form of the length
  // is used in both codecs. The pattern repeats every 251 bytes and not every 256: byte 256 holds
  // 5 where byte 0 holds 0, so data shifted by a power of two would not match.
  Bytes frame(70000);
  for (std::size_t i = 0; i < frame.size(); ++i) frame[i] = static_cast<std::uint8_t>(i % 251);
  loop.run(serialClient.send("AA", frame));
  loop.run(serialClient.disconnect("AA"));
  ASSERT_EQ(serial.sent.size(), 1u);
  EXPECT_EQ(serial.sent[0], frame);
  EXPECT_EQ(serial.calls.back(), "disconnect AA");
}

TEST_F(RoundTrip, ThePluginsErrorsArriveWithCodeMessageAndDetails) {
  const auto error = failureOf(serialClient.connect("OFF", kSerialUuid));
  EXPECT_EQ(error.code(), "-2147023673");
  EXPECT_EQ(error.message(), "The device is not reachable.");
  // The value is compared as a 64-bit integer, so its width has to survive both codecs.
  EXPECT_EQ(error.details(), Value(std::int64_t{42}));

  const auto unpair = failureOf(accessoryClient.unpair("AA"));
  EXPECT_EQ(unpair.code(), "NotFound");
}

TEST_F(RoundTrip, AccessoryCallsReturnTheirResults) {
  const std::vector<kelvaro::BluetoothDevice> devices =
      loop.run(accessoryClient.getPairedDevices());
  ASSERT_EQ(devices.size(), 2u);
  EXPECT_EQ(devices[0].address, "00:11:22:33:44:55");
  // Empty but present, just as the plug-in sent it.
  EXPECT_EQ(devices[0].name, std::string());
  EXPECT_EQ(devices[1].name, "D520-BT");
  EXPECT_EQ(devices[1].rssi, -58);
  EXPECT_FALSE(devices[1].deviceClass);

  EXPECT_EQ(loop.run(accessoryClient.isScanning()), false);
  EXPECT_EQ(loop.run(accessoryClient.pair("AA")), true);
  loop.run(accessoryClient.startScan());
  loop.run(accessoryClient.stopScan());
  loop.run(accessoryClient.showBluetoothAccessoryPicker({}));
  // Fails if the request did not arrive, because nullopt is not equal to an empty list.
  EXPECT_EQ(accessories.pickerNames, std::vector<std::string>{});
}

TEST_F(RoundTrip, ChannelsThePluginDoesNotServeFailWithChannelError) {
  // The fixture registers no handler for the HID channels, so the messenger has nobody to pass the
  // call to.
  kelvaro::BluetoothHidManagerPlatformChannel hid(messenger);
  const auto send = failureOf(hid.send("AA", {1}));
  EXPECT_EQ(send.code(), "channel-error");
  EXPECT_EQ(send.message(),
            "Unable to establish connection on channel: "
            "\"pellora.channel.kelvaro.BluetoothHidManagerPlatformChannel.send\".");
  EXPECT_EQ(failureOf(hid.disconnect("AA")).code(), "channel-error");

  kelvaro::ExternalAccessoryChannel accessoriesOfOtherPlatforms(messenger);
  EXPECT_EQ(failureOf(accessoriesOfOtherPlatforms.getConnectedAccessories()).code(),
            "channel-error");

  ::kelvaro_serial::BluetoothSerialPlatformChannel::SetUp(messenger, nullptr);
  // The client object is unchanged; what it can do depends on the handlers registered when a call
  // is made. Without them a send that worked before fails like the HID calls above.
  EXPECT_EQ(failureOf(serialClient.send("AA", {1})).code(), "channel-error");
}

// The application's receivers of the plug-in's calls.
class AppReceiver final : public kelvaro::BluetoothSerialCallbackChannel,
                          public kelvaro::AccessoryCallbackChannel {
 public:
  std::vector<std::string> events;

  void onConnectionStateChanged(const std::string& deviceId, bool connected) override {
    // Thrown before anything is recorded, so the refused call shows in the plug-in's outcomes and
    // not in `events`.
    if (deviceId == "bad") throw kelvaro::PlatformError("refused", "not this one");
    events.push_back(deviceId + (connected ? " up" : " down"));
  }
  void onData(const std::string& deviceId, const Bytes& data) override {
    events.push_back(deviceId + " data " + std::to_string(data.size()));
  }
  void onDeviceDiscover(const kelvaro::BluetoothDevice& device) override {
    // The "?" stands for a missing name; an empty name adds nothing after the space.
    events.push_back("found " + device.address + " " + device.name.value_or("?"));
  }
  void onDeviceRemoved(const kelvaro::BluetoothDevice& device) override {
    events.push_back("lost " + device.address);
  }
};

TEST_F(RoundTrip, PluginCallbacksReachTheApplicationAndComeBackAnswered) {
  AppReceiver receiver;
  kelvaro::BluetoothSerialCallbackChannel::setUp(messenger, &receiver);
  kelvaro::AccessoryCallbackChannel::setUp(messenger, &receiver);

  ::kelvaro_serial::BluetoothSerialCallbackChannel serialEvents(messenger);
  ::kelvaro::AccessoryCallbackChannel deviceEvents(messenger);
  std::vector<std::string> outcomes;
  // Shared by both channels, since a success carries no value. The error callbacks need separate
  // lambdas because the error types differ.
  const auto ok = [&outcomes] { outcomes.push_back("ok"); };
  const auto serialError = [&outcomes](const ::kelvaro_serial::ChannelError& error) {
    outcomes.push_back(error.Code() + ": " + error.Message());
  };

  serialEvents.OnConnectionStateChanged("AA", true, ok, serialError);
  serialEvents.OnData("AA", {1, 2, 3}, ok, serialError);
  // The receiver's PlatformError has to come back as the plug-in's ChannelError with the same code
  // and message.
  serialEvents.OnConnectionStateChanged("bad", false, ok, serialError);
  // Empty but present, so the receiver records "found CC " with nothing after the space, and not
  // "found CC ?".
  const std::string name;
  deviceEvents.OnDeviceDiscover(
      {"CC", &name, false, nullptr, 0, nullptr, nullptr}, ok,
      [&outcomes](const ::kelvaro::ChannelError&) { outcomes.push_back("device error"); });
  deviceEvents.OnDeviceRemoved({"CC", nullptr, false, nullptr, 0, nullptr, nullptr}, ok, nullptr);
  loop.runUntilIdle();

  EXPECT_EQ(receiver.events,
            (std::vector<std::string>{"AA up", "AA data 3", "found CC ", "lost CC"}));
  // Five calls give five outcomes in the order in which they were made. The refused third call
  // does not hold up the ones after it.
  EXPECT_EQ(outcomes, (std::vector<std::string>{"ok", "ok", "refused: not this one", "ok", "ok"}));

  // Without receivers the plug-in learns that nobody answered.
  kelvaro::BluetoothSerialCallbackChannel::setUp(messenger, nullptr);
  outcomes.clear();
  serialEvents.OnData("AA", {1}, ok, serialError);
  loop.runUntilIdle();
  // The plug-in's side words this error itself and puts the channel name in single quotes, where
  // the application's side uses double quotes. The two texts have to be compared separately.
  EXPECT_EQ(outcomes, std::vector<std::string>{
                          "channel-error: Unable to establish connection on channel: "
                          "'pellora.channel.kelvaro.BluetoothSerialCallbackChannel.onData'."});
}

}  // namespace
}  // namespace pellora
