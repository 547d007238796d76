// Pairing, unpairing and the system's device picker through the channels, with the PIN asked
// through a scripted prompt: both pairing procedures, every request kind (answered on the UI
// thread while the system waits on its worker thread), the failures and every log line.
#include <gtest/gtest.h>

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "tests/plugin/plugin_fixture.h"

namespace kelvaro::testing {
namespace {

using os::PairingAsk;
using os::SimulatedDevice;

// The same address as kPrinterId, as a number: change one and the other must follow. Tests count
// up from it, so kPrinter + 1 is the device written "DC:0D:30:00:00:02".
constexpr os::BluetoothAddress kPrinter = 0xDC0D30000001;
const std::string kPrinterId = "DC:0D:30:00:00:01";

// The user, as a test scripts them: answers at once, or holds the question until told.
class ScriptedPrompt final : public PinPrompt {
 public:
  // With pin set, done is called before GetPin returns. Without it, the callback moves to heldPin
  // and the pairing stays open until the test calls it. An empty string still counts as set: it
  // answers at once with nothing typed.
  void GetPin(std::function<void(std::string)> done) override {
    asked.push_back("pin");
    if (pin) {
      done(*pin);
    } else {
      heldPin = std::move(done);
    }
  }
  // The shown PIN goes into the record, so a test can check which PIN the user was given to
  // compare, as in "confirm 4321".
  void ConfirmPin(const std::string& shown, std::function<void(bool)> done) override {
    asked.push_back("confirm " + shown);
    if (confirm) {
      done(*confirm);
    } else {
      heldConfirm = std::move(done);
    }
  }

  std::optional<std::string> pin;
  std::optional<bool> confirm;
  std::vector<std::string> asked;
  // Keeps one callback only: a second held question would overwrite the first, which could then
  // never be answered.
  std::function<void(std::string)> heldPin;
  std::function<void(bool)> heldConfirm;
};

// Made before the fixture's plug-in, which is given it.
struct PromptHolder {
  std::shared_ptr<ScriptedPrompt> prompt = std::make_shared<ScriptedPrompt>();
};

// The order of the bases matters. C++ constructs them left to right, so the prompt exists by the
// time it is passed to PluginFixture; swapped, the fixture would be handed a shared_ptr that is
// not constructed yet.
class CustomPairing : public PromptHolder, public PluginFixture {
 protected:
  CustomPairing() : PluginFixture(prompt) {}

  // Runs the loop until the pairing has its result, so it suits only prompts that answer by
  // themselves. Tests that hold a question use start() and keep the pending task.
  std::optional<bool> pair(const std::string& address = kPrinterId) {
    return loop.run(accessories.pair(address));
  }
  // Turns the outcome into one comparable string. A pairing that ends in false is still "no
  // failure" here, because only a PlatformError counts; an exception of another type goes on to
  // fail the test.
  std::string failureOf(Task<std::optional<bool>> task) {
    try {
      loop.run(std::move(task));
    } catch (const PlatformError& error) {
      return error.code();
    }
    return "no failure";
  }
  // The same for tasks without a value, such as unpair and the picker; the task's type selects the
  // overload.
  std::string failureOf(Task<void> task) {
    try {
      loop.run(std::move(task));
    } catch (const PlatformError& error) {
      return error.code();
    }
    return "no failure";
  }
};

// typed and confirmed script the prompt. Left empty, they make it hold its question, so they stay
// empty only where that question is not expected. status is the end of the last log line.
struct KindCase {
  const char* what;
  PairingAsk asks;
  std::optional<std::string> typed;
  std::optional<bool> confirmed;
  std::vector<std::string> asked;
  bool paired;
  const char* status;
};

TEST_F(CustomPairing, EveryRequestKindIsAnsweredOnTheUiThread) {
  // For typed, {} and "" differ: {} means no PIN question is due, while "" is a user who answers
  // without typing, which the device with PIN 4321 turns down as AuthenticationFailure.
  const std::vector<KindCase> cases{
      {"no request", PairingAsk::nothing, {}, {}, {}, true, "Paired"},
      {"plain confirmation", PairingAsk::confirmOnly, {}, {}, {}, true, "Paired"},
      {"right PIN", PairingAsk::providePin, "4321", {}, {"pin"}, true, "Paired"},
      {"wrong PIN", PairingAsk::providePin, "1111", {}, {"pin"}, false, "AuthenticationFailure"},
      {"no PIN typed", PairingAsk::providePin, "", {}, {"pin"}, false, "AuthenticationFailure"},
      {"shown PIN confirmed", PairingAsk::displayPin, {}, true, {"confirm 4321"}, true, "Paired"},
      {"shown PIN refused",
       PairingAsk::displayPin,
       {},
       false,
       {"confirm 4321"},
       false,
       "RejectedByHandler"},
      {"matching PIN confirmed",
       PairingAsk::confirmPinMatch,
       {},
       true,
       {"confirm 4321"},
       true,
       "Paired"},
  };
  os::BluetoothAddress address = kPrinter;
  for (const KindCase& c : cases) {
    SCOPED_TRACE(c.what);
    // Each case gets an address of its own, from ...:01 up to ...:08, so a device paired by one
    // case is never the one the next case pairs.
    bluetooth->AddDevice(address,
                         {.name = "PM-241-BT", .paired = false, .asks = c.asks, .pin = "4321"});
    prompt->pin = c.typed;
    prompt->confirm = c.confirmed;
    // The record and the log start empty for each case; otherwise the comparison of asked and the
    // search for PINs would also see earlier cases.
    prompt->asked.clear();
    log.str("");
    // pair() gives an optional, and an empty one does not equal false, so a pairing that ends with
    // no answer fails the cases that expect false too.
    EXPECT_EQ(pair(os::AddressText(address)), c.paired);
    EXPECT_EQ(prompt->asked, c.asked);
    // The log text has no space before the status name: the line reads "PairLog: Received pairing
    // statusPaired".
    EXPECT_EQ(lines().back(), std::string("PairLog: Received pairing status") + c.status);
    // No line ever holds the PIN.
    EXPECT_EQ(log.str().find("4321"), std::string::npos) << log.str();
    // 1111 is what the user typed in the wrong PIN case, so a mistyped PIN has to stay out of the
    // log as much as the device's own.
    EXPECT_EQ(log.str().find("1111"), std::string::npos) << log.str();
    ++address;
  }
}

TEST_F(CustomPairing, APinRequestLogsEachStepAndWaitsForTheUser) {
  bluetooth->AddDevice(
      kPrinter,
      {.name = "PM-241-BT", .paired = false, .asks = PairingAsk::providePin, .pin = "0000"});
  // prompt->pin is not set, so the question is held and the pairing cannot end yet. That is why
  // the task is started and not run to its end.
  const auto pending = start(loop, accessories.pair(kPrinterId));
  loop.runUntilIdle();
  // Fatal on purpose: calling an empty std::function further down would throw and hide the real
  // reason.
  ASSERT_TRUE(prompt->heldPin);
  EXPECT_FALSE(pending->done);
  // The answer comes from outside the loop, so the loop runs once more to let the pairing go on to
  // its result and last log lines.
  prompt->heldPin("0000");
  loop.runUntilIdle();
  ASSERT_TRUE(pending->done);
  EXPECT_EQ(pending->value, std::optional<bool>(true));
  // Compares the whole log, so an added, missing or reordered line fails. "Got Pin: " ends right
  // after the colon because the PIN is left out.
  EXPECT_EQ(lines(),
            (std::vector<std::string>{"PairLog: Trying to pair", "PairLog: Got PairingRequest",
                                      "PairLog: Trying to get pin from user",
                                      "PairLog: Got Pin: ", "PairLog: Got Pair Result",
                                      "PairLog: Received pairing statusPaired"}));
  EXPECT_TRUE(loop.run(accessories.getPairedDevices()).size() == 1);
}

TEST_F(CustomPairing, AConfirmationLeftUnansweredEndsThePairingUnpaired) {
  bluetooth->AddDevice(
      kPrinter,
      {.name = "PM-241-BT", .paired = false, .asks = PairingAsk::displayPin, .pin = "123456"});
  // The refusal is scripted as an immediate false. It makes the pairing answer false, an ordinary
  // result and not a PlatformError.
  prompt->confirm = false;
  EXPECT_EQ(pair(), false);
  EXPECT_TRUE(logged("PairLog: Got pair request with pin: "));
  EXPECT_TRUE(logged("PairLog: Pair Rejected by User"));
  EXPECT_FALSE(bluetooth->Device(kPrinter).paired);
}

TEST_F(CustomPairing, WhatNeedsNoCeremonyIsAnsweredAtOnce) {
  // A simulated device counts as paired unless told otherwise, which is why this one needs no
  // pairing.
  bluetooth->AddDevice(kPrinter, {.name = "PM-241-BT"});
  bluetooth->AddDevice(kPrinter + 1, {.name = "Sealed", .paired = false, .can_pair = false});
  // Already paired: true, with no pairing at all.
  EXPECT_EQ(pair(), true);
  // Zero requests show that the true came from the device's present state and not from a pairing
  // that happened to succeed.
  EXPECT_EQ(bluetooth->PairingRequests(), 0);
  EXPECT_EQ(failureOf(accessories.pair("DC:0D:30:00:00:02")), "Device is not pairable");
  EXPECT_EQ(failureOf(accessories.pair("DC:0D:30:00:00:09")), "Device not found");
  // Unreadable fields read as 0: no device has that address.
  EXPECT_EQ(failureOf(accessories.pair("printer")), "Device not found");
  // All four calls are settled before the first "Trying to pair" line would be written.
  EXPECT_TRUE(log.str().empty()) << log.str();
}

TEST_F(CustomPairing, SystemFailuresCarryTheirCodeAndMessage) {
  bluetooth->AddDevice(kPrinter,
                       {.name = "PM-241-BT",
                        .paired = false,
                        .pairing_failure = os::OsError(os::failure::kTimedOut, "Timed out.")});
  // The system's error number becomes the failure code as decimal text; its message appears in the
  // log line, after two spaces.
  EXPECT_EQ(failureOf(accessories.pair(kPrinterId)), std::to_string(os::failure::kTimedOut));
  EXPECT_EQ(lines().back(),
            "PairLog: Failed:  Timed out. ErrorCode: " + std::to_string(os::failure::kTimedOut));
}

TEST_F(CustomPairing, OnWindows11TheSystemsOwnPairingIsUsed) {
  // Build 22631 is a Windows 11 build, and the version alone switches the procedure: the device
  // still asks for a PIN, yet the prompt is never used.
  bluetooth->SetWindowsVersion(os::WindowsVersion{10, 22631});
  bluetooth->AddDevice(
      kPrinter,
      {.name = "PM-241-BT", .paired = false, .asks = PairingAsk::providePin, .pin = "0000"});
  bluetooth->AddDevice(kPrinter + 1,
                       {.name = "D520-BT",
                        .paired = false,
                        .system_pairing_status = os::PairingResultStatus::pairingCanceled});
  EXPECT_EQ(pair(), true);
  // A pairing the system reports as canceled answers false and raises no failure.
  EXPECT_EQ(pair("DC:0D:30:00:00:02"), false);
  EXPECT_TRUE(prompt->asked.empty());
  EXPECT_EQ(bluetooth->SystemPairings(), 2);
  // This way logs only the status, without the "Trying to pair" and request lines of the other
  // procedure.
  EXPECT_EQ(lines(), (std::vector<std::string>{"PairLog: Received pairing statusPaired",
                                               "PairLog: Received pairing statusPairingCanceled"}));
}

struct StatusCase {
  int value;
  const char* name;
};

// Every status the system's pairing may end with is logged by its name, and only Paired pairs.
TEST_F(CustomPairing, EveryPairingStatusIsLoggedByItsName) {
  bluetooth->SetWindowsVersion(os::WindowsVersion{10, 22631});
  // The named statuses run from 0 to 19. 20 and -1 lie just outside on either side and must come
  // out as UnknownStatus.
  const std::vector<StatusCase> cases{{0, "Paired"},
                                      {1, "NotReadyToPair"},
                                      {2, "NotPaired"},
                                      {3, "AlreadyPaired"},
                                      {4, "ConnectionRejected"},
                                      {5, "TooManyConnections"},
                                      {6, "HardwareFailure"},
                                      {7, "AuthenticationTimeout"},
                                      {8, "AuthenticationNotAllowed"},
                                      {9, "AuthenticationFailure"},
                                      {10, "NoSupportedProfiles"},
                                      {11, "ProtectionLevelCouldNotBeMet"},
                                      {12, "AccessDenied"},
                                      {13, "InvalidCeremonyData"},
                                      {14, "PairingCanceled"},
                                      {15, "OperationAlreadyInProgress"},
                                      {16, "RequiredHandlerNotRegistered"},
                                      {17, "RejectedByHandler"},
                                      {18, "RemoteDeviceHasAssociation"},
                                      {19, "Failed"},
                                      {20, "UnknownStatus"},
                                      {-1, "UnknownStatus"}};
  os::BluetoothAddress address = kPrinter;
  for (const StatusCase& c : cases) {
    ++address;
    bluetooth->AddDevice(address,
                         {.name = "D520-BT",
                          .paired = false,
                          .system_pairing_status = static_cast<os::PairingResultStatus>(c.value)});
    log.str("");
    // Only 0 gives true. Even AlreadyPaired, value 3, answers false.
    EXPECT_EQ(pair(os::AddressText(address)), c.value == 0) << c.name;
    EXPECT_EQ(lines(),
              std::vector<std::string>{std::string("PairLog: Received pairing status") + c.name});
  }
}

TEST_F(CustomPairing, DestroyingThePluginWhileTheUserIsAskedEndsQuietly) {
  bluetooth->AddDevice(
      kPrinter,
      {.name = "PM-241-BT", .paired = false, .asks = PairingAsk::providePin, .pin = "0000"});
  const auto pending = start(loop, accessories.pair(kPrinterId));
  loop.runUntilIdle();
  ASSERT_TRUE(prompt->heldPin);
  // The plug-in goes away while its callback is still held. The prompt lives on, because the test
  // shares its ownership, so the late answer below reaches a callback whose plug-in is gone.
  host.reset();
  prompt->heldPin("0000");
  loop.runUntilIdle();
  // The task may still be open or may have ended without a value; what must not appear is a
  // pairing result.
  EXPECT_FALSE(pending->done && pending->value.has_value());
}

struct UnpairCase {
  int status;
  std::string code;
};

TEST_F(CustomPairing, UnpairingAnswersTheSystemsStatus) {
  for (const UnpairCase& c : std::vector<UnpairCase>{{0, "no failure"},
                                                     {1, "Device is already unpaired"},
                                                     {2, "OperationAlreadyInProgress"},
                                                     {3, "Access denied"},
                                                     {4, "Failed to unpair device"},
                                                     {7, "no failure"}}) {
    // Adding the device again at the same address makes it paired once more, which the first case,
    // status 0, has just undone.
    bluetooth->AddDevice(
        kPrinter,
        {.name = "PM-241-BT", .unpair_status = static_cast<os::UnpairingResultStatus>(c.status)});
    EXPECT_EQ(failureOf(accessories.unpair(kPrinterId)), c.code) << c.status;
    // Only status 0 unpairs the simulated device. Status 7 raises no failure either, but the
    // device stays paired.
    EXPECT_EQ(bluetooth->Device(kPrinter).paired, c.status != 0) << c.status;
  }
  bluetooth->SetPaired(kPrinter, false);
  EXPECT_EQ(failureOf(accessories.unpair(kPrinterId)), "Device is not paired");
  EXPECT_EQ(failureOf(accessories.unpair("DC:0D:30:00:00:09")), "Device not found");
}

TEST_F(CustomPairing, ThePickerPairsTheChosenDevice) {
  bluetooth->AddDevice(
      kPrinter,
      {.name = "PM-241-BT", .paired = false, .asks = PairingAsk::providePin, .pin = "0000"});
  // Dismissed.
  EXPECT_EQ(failureOf(accessories.showBluetoothAccessoryPicker({"PM-241-BT"})),
            "No device selected");
  // No choice was scripted, so the picker was dismissed, but it was shown, and its rectangle is
  // recorded. The assertion guards the dereferences that follow.
  ASSERT_TRUE(bluetooth->LastPickerRect());
  EXPECT_EQ(bluetooth->LastPickerRect()->x, 100);
  EXPECT_EQ(bluetooth->LastPickerRect()->width, 300);
  // Chosen, but the pairing fails: its own error is not passed on.
  bluetooth->ScriptPicker(kPrinter);
  // The device expects 0000, so 9999 makes the pairing fail after the choice, and the picker
  // reports its own "Pairing Failed".
  prompt->pin = "9999";
  EXPECT_EQ(failureOf(accessories.showBluetoothAccessoryPicker({})), "Pairing Failed");
  // Chosen and paired.
  bluetooth->ScriptPicker(kPrinter);
  prompt->pin = "0000";
  // Drops the lines of the failed attempt, so that front() below is the first line of this one.
  log.str("");
  EXPECT_EQ(failureOf(accessories.showBluetoothAccessoryPicker({})), "no failure");
  EXPECT_TRUE(bluetooth->Device(kPrinter).paired);
  EXPECT_EQ(lines().front(), "Selected device DC:0D:30:00:00:01 Pairing..");
  EXPECT_EQ(lines().back(), "Received PairReply ");
  // Dismissed, failed and paired: each of the three calls showed the picker once.
  EXPECT_EQ(bluetooth->PickerShown(), 3);
}

}  // namespace
}  // namespace kelvaro::testing
