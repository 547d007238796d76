// The BlueZ back-end against the stand-in bus: device records, serial connections through the
// profile and a real descriptor, pairing through our agent, unpairing, and the failures of a
// system without bluetoothd, without an adapter or with the adapter switched off.
#include <QDBusArgument>
#include <QDBusMessage>
#include <QDBusObjectPath>
#include <cstdint>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "plugin/os/linux/bluez_errors.h"
#include "tests/plugin/os/linux/bluez_fixture.h"

namespace kelvaro::os::bluez::testing {
namespace {

// Of the three devices only the printer may come out of PairedClassicDevices: the phone is classic
// but unpaired, and the third is paired but has a random address type. The last lookup asks for an
// address that no device has, which must give an empty optional and not an exception.
TEST_F(Bluez, DeviceRecordsCarryTheEndpointIdNameAndPairing) {
  bus_.addPrinter(kPrinter, "PM-241-BT", true);
  bus_.addDevice("11:22:33:44:55:66", "Phone");
  // A paired Low Energy device: not a classic one.
  bus_.addDevice("C4:7F:0E:11:22:33", "ITPP130B");
  QVariantMap lowEnergy;
  lowEnergy.insert(QStringLiteral("AddressType"), QStringLiteral("random"));
  lowEnergy.insert(QStringLiteral("Paired"), true);
  bus_.updateDevice("C4:7F:0E:11:22:33", lowEnergy);

  const DeviceRecord printer = record(kPrinterAddress);
  EXPECT_EQ(printer.id, kPrinterId);
  EXPECT_EQ(printer.address, kPrinterAddress);
  EXPECT_EQ(printer.name, "PM-241-BT");
  EXPECT_TRUE(printer.paired);
  // The number holds the same six fields as the text "11:22:33:44:55:66", with the first field in
  // the highest byte.
  const DeviceRecord phone = record(0x112233445566);
  EXPECT_FALSE(phone.paired);
  EXPECT_TRUE(phone.can_pair);
  EXPECT_FALSE(run(bluetooth_->DeviceFromAddress(0x0A0B0C0D0E0F)).has_value());

  const auto paired = bluetooth_->PairedClassicDevices();
  ASSERT_EQ(paired.size(), 1u);
  EXPECT_EQ(paired[0].id, kPrinterId);
  EXPECT_EQ(paired[0].name, "PM-241-BT");
  EXPECT_TRUE(paired[0].paired);
  EXPECT_EQ(paired[0].properties.device_address, kPrinter);
  EXPECT_EQ(paired[0].properties.signal_strength, -79);
}

// One device goes through three stages: no name, a name of its own, an alias. Each lookup must
// show the current stage, so a name kept from an earlier lookup would fail here.
TEST_F(Bluez, ADeviceThatNeverToldItsNameHasNoNameNotItsAddress) {
  // BlueZ's Alias is then "DC-0D-30-A1-B2-C3".
  bus_.addPrinter(kPrinter, "", true);
  EXPECT_EQ(record(kPrinterAddress).name, "");
  const auto paired = bluetooth_->PairedClassicDevices();
  ASSERT_EQ(paired.size(), 1u);
  EXPECT_EQ(paired[0].name, "");
  bus_.setName(kPrinter, "PM-241-BT");
  EXPECT_EQ(record(kPrinterAddress).name, "PM-241-BT");
  // An alias the user gave wins over the device's name.
  QVariantMap alias;
  alias.insert(QStringLiteral("Alias"), QStringLiteral("Shipping desk"));
  bus_.updateDevice(kPrinter, alias);
  EXPECT_EQ(record(kPrinterAddress).name, "Shipping desk");
}

TEST_F(Bluez, TheSerialPortIsFoundOnlyOnADeviceThatListsIt) {
  bus_.addPrinter(kPrinter, "PM-241-BT", true);
  const auto ids = run(bluetooth_->FindSerialServices(record(kPrinterAddress), kSerialPortService));
  ASSERT_EQ(ids.size(), 1u);
  const auto service = run(bluetooth_->OpenSerialService(ids[0]));
  ASSERT_TRUE(service.has_value());
  // The service's host name is the D-Bus object path of the device, in which the colons of the
  // address are underscores. The service name is the full UUID in lower case.
  EXPECT_EQ(service->host_name, "/org/bluez/hci0/dev_DC_0D_30_A1_B2_C3");
  EXPECT_EQ(service->service_name, "00001101-0000-1000-8000-00805f9b34fb");

  QVariantMap audioOnly;
  audioOnly.insert(QStringLiteral("UUIDs"),
                   QStringList{QStringLiteral("0000110b-0000-1000-8000-00805f9b34fb")});
  // The new list replaces the old one, so the serial port is gone from it while the device stays
  // known and paired.
  bus_.updateDevice(kPrinter, audioOnly);
  EXPECT_TRUE(
      run(bluetooth_->FindSerialServices(record(kPrinterAddress), kSerialPortService)).empty());
}

// Connects a socket to the printer's serial port as the plug-in does.
std::shared_ptr<StreamSocket> connectSocket(Bluez& test, BluezBluetooth& bluetooth,
                                            pellora::EventLoop& loop, BluetoothAddress address) {
  (void)test;
  // The device and the service are used without a check, so the address must belong to a device
  // that can be found and lists the serial port; ids.at(0) throws when it lists none. An OsError
  // from Connect reaches the caller, which the test of connect failures relies on.
  const auto device = runOn(loop, bluetooth.DeviceFromAddress(address));
  const auto ids = runOn(loop, bluetooth.FindSerialServices(*device, kSerialPortService));
  const auto service = runOn(loop, bluetooth.OpenSerialService(ids.at(0)));
  auto socket = bluetooth.CreateStreamSocket();
  runOn(loop, socket->Connect(*service));
  return socket;
}

TEST_F(Bluez, ASocketWritesToAndReadsFromThePrinterThroughTheHandedOverDescriptor) {
  bus_.addPrinter(kPrinter, "PM-241-BT", true);
  auto socket = connectSocket(*this, *bluetooth_, loop_, kPrinterAddress);
  // Connect may finish before the far end has read the stream's address line. Until then printer()
  // gives null, and the lines below dereference it.
  ASSERT_TRUE(spinUntil([&] { return bus_.printer(kPrinter) != nullptr; }));
  const std::vector<std::uint8_t> bytes(70000, 0x00);  // more than a socket buffer holds
  // A write of this size can only finish while the other end is being read. BluezBus reads it from
  // a notifier on this thread's loop, at most 4096 bytes at a time, so the loop has to turn during
  // the write.
  run(socket->Write(bytes));
  // A finished Write only means that the socket took the bytes. The printer may still be reading,
  // so the count is awaited before the contents are compared.
  ASSERT_TRUE(spinUntil([&] { return bus_.printer(kPrinter)->written().size() == bytes.size(); }));
  EXPECT_EQ(bus_.printer(kPrinter)->written(), bytes);

  // The printer closes the link: the read sees the end of the stream, later writes fail.
  bus_.printer(kPrinter)->drop();
  EXPECT_TRUE(run(socket->Read(1024)).empty());
  try {
    run(socket->Write({1, 2, 3}));
    FAIL() << "wrote to a closed link";
  } catch (const OsError& error) {
    // Which of the two codes arrives depends on how the kernel reports the closed peer, so either
    // will do.
    EXPECT_TRUE(error.Code() == EPIPE || error.Code() == ECONNRESET) << error.Code();
  }
  socket->Close();
}

TEST_F(Bluez, ClosingASocketAbortsItsWaitingReadAndLaterCallsFailAtOnce) {
  bus_.addPrinter(kPrinter, "PM-241-BT", true);
  auto socket = connectSocket(*this, *bluetooth_, loop_, kPrinterAddress);
  bool ended = false;
  std::optional<OsError> failure;
  // The socket goes in by value, so the coroutine keeps it alive while it waits. The flag and the
  // error are references to locals of the test, which is why the test must see the coroutine end
  // before it returns.
  auto reading = [](std::shared_ptr<StreamSocket> s, bool& done,
                    std::optional<OsError>& failed) -> pellora::Task<void> {
    try {
      co_await s->Read(1024);
    } catch (const OsError& error) {
      failed = error;
    }
    done = true;
  };
  pellora::spawn(loop_, reading(socket, ended, failure));
  // A condition that is never true makes this a plain pause with the loop turning. It gives the
  // read time to start, and time to end wrongly if it were not really waiting.
  spinUntil([] { return false; }, 50ms);
  EXPECT_FALSE(ended);
  socket->Close();
  ASSERT_TRUE(spinUntil([&] { return ended; }));
  ASSERT_TRUE(failure.has_value());
  EXPECT_EQ(failure->Code(), ECANCELED);
  // These calls begin after Close, unlike the read above, which was already waiting. They must
  // throw instead of waiting for a stream that is gone.
  EXPECT_THROW(run(socket->Read(1)), OsError);
  EXPECT_THROW(run(socket->Write({1})), OsError);
}

TEST_F(Bluez, BluezAskingToLetGoEndsTheStream) {
  bus_.addPrinter(kPrinter, "PM-241-BT", true);
  auto socket = connectSocket(*this, *bluetooth_, loop_, kPrinterAddress);
  // BlueZ's request looks to the reader like a printer that closed the link: an empty result, no
  // exception.
  bus_.requestDisconnection(kPrinter);
  EXPECT_TRUE(run(socket->Read(1024)).empty());
}

TEST_F(Bluez, ClosingASocketEndsBluezsLinkSoThatTheNextConnectGetsAFreshStream) {
  bus_.addPrinter(kPrinter, "PM-241-BT", true);
  for (int round = 1; round <= 3; ++round) {
    SCOPED_TRACE(round);
    auto socket = connectSocket(*this, *bluetooth_, loop_, kPrinterAddress);
    ASSERT_TRUE(spinUntil([&] { return bus_.connections(kPrinter) == round; }));
    EXPECT_EQ(bus_.openLinks(kPrinter), 1);
    run(socket->Write({0x1B, 0x40}));
    // printer() gives the printer of the newest stream, which starts with nothing written. If
    // round 2 went on with the stream of round 1, the count would reach 4 and not stop at 2.
    ASSERT_TRUE(spinUntil([&] { return bus_.printer(kPrinter)->written().size() == 2; }));
    socket->Close();
    // bluetoothd lets go of its copy only when the profile is disconnected.
    ASSERT_TRUE(spinUntil([&] { return bus_.openLinks(kPrinter) == 0; }));
  }
}

TEST_F(Bluez, ASocketDestroyedOrClosedWhileConnectingLeavesNoLinkBehind) {
  bus_.addPrinter(kPrinter, "PM-241-BT", true);
  {
    // This socket is never closed by hand. Leaving the block drops the last reference to it, and
    // that alone must make BlueZ give up the link.
    auto socket = connectSocket(*this, *bluetooth_, loop_, kPrinterAddress);
    ASSERT_TRUE(spinUntil([&] { return bus_.connections(kPrinter) == 1; }));
  }
  ASSERT_TRUE(spinUntil([&] { return bus_.openLinks(kPrinter) == 0; }));

  // Closed before BlueZ has handed the stream over.
  const auto device = record(kPrinterAddress);
  const auto ids = run(bluetooth_->FindSerialServices(device, kSerialPortService));
  const auto service = run(bluetooth_->OpenSerialService(ids.at(0)));
  auto socket = bluetooth_->CreateStreamSocket();
  std::optional<OsError> failure;
  bool ended = false;
  auto connecting = [](std::shared_ptr<StreamSocket> s, SerialService to, bool& done,
                       std::optional<OsError>& failed) -> pellora::Task<void> {
    try {
      co_await s->Connect(to);
    } catch (const OsError& error) {
      failed = error;
    }
    done = true;
  };
  pellora::spawn(loop_, connecting(socket, *service, ended, failure));
  // The test does not turn the loop between the spawn and this call, so Close meets a Connect that
  // is still under way. The waiting Connect must then end with ECANCELED and not with a success.
  socket->Close();
  ASSERT_TRUE(spinUntil([&] { return ended; }));
  ASSERT_TRUE(failure.has_value());
  EXPECT_EQ(failure->Code(), ECANCELED);
  EXPECT_TRUE(spinUntil([&] { return bus_.openLinks(kPrinter) == 0; }));

  auto again = connectSocket(*this, *bluetooth_, loop_, kPrinterAddress);
  ASSERT_TRUE(spinUntil([&] { return bus_.connections(kPrinter) == 3; }));
  run(again->Write({0x1B, 0x40}));
  ASSERT_TRUE(spinUntil([&] { return bus_.printer(kPrinter)->written().size() == 2; }));
}

TEST_F(Bluez, ALinkBluezKeptAfterARefusedDisconnectIsEndedBeforeConnectingAgain) {
  bus_.addPrinter(kPrinter, "PM-241-BT", true);
  bus_.refuseDisconnect(kPrinter);
  auto socket = connectSocket(*this, *bluetooth_, loop_, kPrinterAddress);
  ASSERT_TRUE(spinUntil([&] { return bus_.connections(kPrinter) == 1; }));
  socket->Close();
  // A refused disconnect changes nothing that could be waited for, so a fixed pause gives Close
  // time to send it. The link must still be open afterwards.
  spinUntil([] { return false; }, 100ms);
  EXPECT_EQ(bus_.openLinks(kPrinter), 1);
  // BlueZ answers the connect without a stream while its link is up: it is ended first.
  auto again = connectSocket(*this, *bluetooth_, loop_, kPrinterAddress);
  ASSERT_TRUE(spinUntil([&] { return bus_.connections(kPrinter) == 2; }));
  run(again->Write({0x1B, 0x40}));
  ASSERT_TRUE(spinUntil([&] { return bus_.printer(kPrinter)->written().size() == 2; }));
  // Two streams were made but only one is open, so the link left over from the first socket did
  // end before the second was handed out.
  EXPECT_EQ(bus_.openLinks(kPrinter), 1);
}

TEST_F(Bluez, ConnectFailuresCarryBluezsTextAndTheTableCode) {
  bus_.addPrinter(kPrinter, "PM-241-BT", true);
  bus_.setReachable(kPrinter, false);
  try {
    connectSocket(*this, *bluetooth_, loop_, kPrinterAddress);
    FAIL() << "connected to a printer out of reach";
  } catch (const OsError& error) {
    // The code is the general one for a failure; what went wrong is only in the text, which is
    // passed on as BlueZ gave it.
    EXPECT_EQ(error.Code(), kFailed);
    EXPECT_EQ(error.Message(), "Host is down");
  }
  // The attempt failed before a stream reached the printer's end, so not even a closed one is
  // counted.
  EXPECT_EQ(bus_.connections(kPrinter), 0);
  // The next try, in reach, connects: the failed one left nothing behind.
  bus_.setReachable(kPrinter, true);
  auto socket = connectSocket(*this, *bluetooth_, loop_, kPrinterAddress);
  ASSERT_TRUE(spinUntil([&] { return bus_.connections(kPrinter) == 1; }));
}

struct Ceremony {
  const char* pairing;
  PairingKind kind;
  std::string shownPin;
  // What the user answers: a PIN, "accept", or "" to close the question unanswered.
  std::string answer;
  PairingResultStatus status;
};

TEST_F(Bluez, PairingAsksThroughOurAgentAndEndsTrustedOrWithTheStatusOfBluezsError) {
  // A code to confirm is shown with six digits, so "confirm:4711" must appear as "004711", while
  // the PIN of "displaypin:0000" is shown as it stands. The second case answers with the wrong PIN
  // and so fails at the device, not at our handler.
  const std::vector<Ceremony> ceremonies = {
      {"pin:1234", kProvidePin, "", "1234", PairingResultStatus::paired},
      {"pin:1234", kProvidePin, "", "9999", PairingResultStatus::authenticationFailure},
      {"pin:1234", kProvidePin, "", "", PairingResultStatus::rejectedByHandler},
      {"passkey:123456", kProvidePin, "", "123456", PairingResultStatus::paired},
      {"confirm:4711", kConfirmPinMatch, "004711", "accept", PairingResultStatus::paired},
      {"confirm:4711", kConfirmPinMatch, "004711", "", PairingResultStatus::rejectedByHandler},
      {"authorize", kConfirmOnly, "", "accept", PairingResultStatus::paired},
      {"none", kConfirmOnly, "", "", PairingResultStatus::paired},
      // BlueZ takes 1 to 16 characters.
      {"pin:12345678901234567", kProvidePin, "", "12345678901234567",
       PairingResultStatus::rejectedByHandler},
      {"pin:1234567890123456", kProvidePin, "", "1234567890123456", PairingResultStatus::paired},
      // The agent shows the PIN the device's user types.
      {"displaypin:0000", kConfirmPinMatch, "0000", "accept", PairingResultStatus::paired},
      {"displaypin:0000", kConfirmPinMatch, "0000", "", PairingResultStatus::rejectedByHandler},
      // Shown once though BlueZ calls again for each key typed; refusing cancels the pairing.
      {"displaypasskey:012345", kConfirmPinMatch, "012345", "accept", PairingResultStatus::paired},
      {"displaypasskey:012345", kConfirmPinMatch, "012345", "",
       PairingResultStatus::pairingCanceled},
      // The device gives up: BlueZ withdraws the question, and a late answer goes nowhere.
      {"givesup:4711", kConfirmPinMatch, "004711", "late",
       PairingResultStatus::authenticationTimeout},
  };
  int n = 0;
  for (const Ceremony& c : ceremonies) {
    SCOPED_TRACE(std::string(c.pairing) + " answered " + c.answer);
    ++n;
    // Each case has a device of its own, so a pairing made by one cannot change the next. For case
    // 12 the text ends in "12", and the number asked for below ends in 1 * 16 + 2, which is 0x12.
    // This works for up to 99 cases.
    const std::string address =
        std::string(n < 10 ? "DC:0D:30:A1:B2:0" : "DC:0D:30:A1:B2:") + std::to_string(n);
    bus_.addPrinter(address, "PM-241-BT", false, c.pairing);
    std::mutex mutex;
    std::vector<std::pair<PairingKind, std::string>> asked;
    std::shared_ptr<PairingRequest> late;
    auto onRequest = [&](std::shared_ptr<PairingRequest> request) {
      {
        // The lock ends with this block, before the request is answered, so nothing that Accept or
        // AcceptWithPin sets off can meet a mutex already held by the handler.
        std::lock_guard lock(mutex);
        asked.emplace_back(request->Kind(), request->Pin());
      }
      // An empty answer matches none of the branches: the handler returns and lets go of the
      // request, which must count as a refusal. "late" keeps the request instead, so the question
      // stays open until BlueZ withdraws it.
      if (c.answer == "late") {
        std::lock_guard lock(mutex);
        late = std::move(request);
      } else if (c.answer == "accept") {
        request->Accept();
      } else if (!c.answer.empty()) {
        request->AcceptWithPin(c.answer);
      }
    };
    // The last field of the address is the case number written in decimal digits.
    const DeviceRecord device =
        record(0xDC0D30A1B200 + static_cast<BluetoothAddress>((n / 10) * 16 + n % 10));
    EXPECT_EQ(run(bluetooth_->PairCustom(device, 15, ProtectionLevel::encryption, onRequest)),
              c.status);
    // By now PairCustom has returned its time-out. The properties are read after this answer, so
    // that they cover its effect too: the device must remain unpaired.
    if (late != nullptr) late->Accept();
    const QVariantMap properties = bus_.deviceProperties(address);
    EXPECT_EQ(properties.value(QStringLiteral("Paired")).toBool(),
              c.status == PairingResultStatus::paired);
    // Trust goes with a successful pairing only; a device whose pairing failed or was refused must
    // not be left trusted.
    EXPECT_EQ(properties.value(QStringLiteral("Trusted")).toBool(),
              c.status == PairingResultStatus::paired);
    std::lock_guard lock(mutex);
    if (std::string(c.pairing) == "none") {
      EXPECT_TRUE(asked.empty());
    } else {
      // Exactly one request also proves that BlueZ's repeated calls for typed keys do not each
      // reach the handler. It is an ASSERT because the next lines read the first element.
      ASSERT_EQ(asked.size(), 1u);
      EXPECT_EQ(asked[0].first, c.kind);
      EXPECT_EQ(asked[0].second, c.shownPin);
    }
  }
  // A paired device is not paired again.
  EXPECT_EQ(run(bluetooth_->PairCustom(record(0xDC0D30A1B201), 15, ProtectionLevel::encryption,
                                       [](std::shared_ptr<PairingRequest>) {})),
            PairingResultStatus::alreadyPaired);
}

// The mapping needs no bus, so this is a plain test without the fixture. Both kFailed and
// kOtherError come out as failed, so the status alone does not tell them apart.
TEST(BluezPairingStatus, BluezsPairingErrorsBecomeTheOutcomesTheyMean) {
  const std::vector<std::pair<std::int32_t, PairingResultStatus>> cases{
      {kAuthenticationFailed, PairingResultStatus::authenticationFailure},
      {kAuthenticationCanceled, PairingResultStatus::pairingCanceled},
      {kAuthenticationRejected, PairingResultStatus::rejectedByHandler},
      {kAuthenticationTimeout, PairingResultStatus::authenticationTimeout},
      {kConnectionAttemptFailed, PairingResultStatus::notReadyToPair},
      {kAlreadyExists, PairingResultStatus::alreadyPaired},
      {kInProgress, PairingResultStatus::operationAlreadyInProgress},
      {kFailed, PairingResultStatus::failed},
      {kOtherError, PairingResultStatus::failed}};
  for (const auto& [code, status] : cases) {
    EXPECT_EQ(PairingStatusOf(code), status) << code;
  }
}

TEST_F(Bluez, APairingStaysSuccessfulWhenBluezRefusesToTrustTheDevice) {
  bus_.addPrinter(kPrinter, "PM-241-BT", false);
  bus_.refuseTrust(kPrinter);
  EXPECT_EQ(run(bluetooth_->PairCustom(record(kPrinterAddress), 15, ProtectionLevel::encryption,
                                       [](std::shared_ptr<PairingRequest>) {})),
            PairingResultStatus::paired);
  EXPECT_TRUE(bus_.deviceProperties(kPrinter).value(QStringLiteral("Paired")).toBool());
}

// Our agent is BlueZ's only while a pairing runs, whether the pairing succeeds or is refused:
// afterwards BlueZ asks the desktop's agent again.
TEST_F(Bluez, OurAgentIsRegisteredOnlyWhileAPairingRuns) {
  struct Case {
    const char* pairing;
    bool answer;
    PairingResultStatus status;
  };
  // The address is counted as a number and turned into text for the bus, so both forms stay in
  // step. The increment stands in the lookup, after the text has been made from the old value.
  std::uint64_t next = 0xDC0D30A1B301;
  for (const Case& c :
       std::vector<Case>{{"confirm:4711", true, PairingResultStatus::paired},
                         {"confirm:4711", false, PairingResultStatus::rejectedByHandler}}) {
    const std::string address = AddressText(next);
    bus_.addPrinter(address, "PM-241-BT", false, c.pairing);
    // In the second round this also proves that the first pairing left no agent behind.
    ASSERT_TRUE(bus_.agentPath().isEmpty());
    const auto status = run(bluetooth_->PairCustom(record(next++), 15, ProtectionLevel::encryption,
                                                   [&](std::shared_ptr<PairingRequest> request) {
                                                     // Without an answer the request is dropped when the
                                                     // handler returns, which gives the refused case.
                                                     if (c.answer) request->Accept();
                                                   }));
    EXPECT_EQ(status, c.status) << c.answer;
    // PairCustom may return while the agent's removal is still on its way to BlueZ, hence a wait
    // and not a single look.
    EXPECT_TRUE(spinUntil([&] { return bus_.agentPath().isEmpty(); })) << c.answer;
  }
}

TEST_F(Bluez, OurAgentAnswersOnlyBluez) {
  bus_.addPrinter(kPrinter, "PM-241-BT", false, "confirm:4711");
  std::mutex mutex;
  std::shared_ptr<PairingRequest> held;
  int asked = 0;
  std::optional<PairingResultStatus> status;
  // The pairing is spawned and not run, because the test has to act while BlueZ's question is
  // open. Device and handler are copied into the coroutine; the adapter object and the result are
  // references and must outlive it.
  auto pairing = [](BluezBluetooth& bluetooth, DeviceRecord device, PairingRequestedHandler handler,
                    std::optional<PairingResultStatus>& result) -> pellora::Task<void> {
    result = co_await bluetooth.PairCustom(device, 15, ProtectionLevel::encryption, handler);
  };
  pellora::spawn(loop_, pairing(
                            *bluetooth_, record(kPrinterAddress),
                            [&](std::shared_ptr<PairingRequest> request) {
                              std::lock_guard lock(mutex);
                              ++asked;
                              held = std::move(request);
                            },
                            status));
  // Once the request is held, BlueZ waits for our answer and the agent is registered, so its path
  // can be asked for.
  ASSERT_TRUE(spinUntil([&] {
    std::lock_guard lock(mutex);
    return held != nullptr;
  }));
  const QString agent = bus_.agentPath();
  ASSERT_FALSE(agent.isEmpty());
  const QString device = QStringLiteral("/org/bluez/hci0/dev_DC_0D_30_A1_B2_C3");
  // The call has the method and device path that BlueZ itself would use, but it comes from the
  // test's control connection. Only the sender differs, so the sender must be the ground for
  // refusing it.
  const QDBusMessage stranger =
      bus_.callClient(agent, QStringLiteral("org.bluez.Agent1"), QStringLiteral("RequestPinCode"),
                      {QVariant::fromValue(QDBusObjectPath(device))});
  EXPECT_EQ(stranger.type(), QDBusMessage::ErrorMessage);
  EXPECT_EQ(stranger.errorName(), QStringLiteral("org.bluez.Error.Rejected"));
  // Nor may a stranger withdraw BlueZ's question.
  bus_.callClient(agent, QStringLiteral("org.bluez.Agent1"), QStringLiteral("Cancel"), {});
  {
    std::lock_guard lock(mutex);
    // The stranger's call for a PIN would have raised the count if it had reached the handler.
    EXPECT_EQ(asked, 1);
    held->Accept();
  }
  ASSERT_TRUE(spinUntil([&] { return status.has_value(); }));
  // This success also shows that the stranger's Cancel had no effect, as a withdrawn question
  // could not have been accepted.
  EXPECT_EQ(*status, PairingResultStatus::paired);
}

// The device wants a PIN while the caller takes only kConfirmOnly. The pairing must then be
// refused without calling the handler, which could not give a fitting answer.
TEST_F(Bluez, PairingOffersOnlyTheKindsTheCallerAccepts) {
  bus_.addPrinter(kPrinter, "PM-241-BT", false, "pin:1234");
  int asked = 0;
  EXPECT_EQ(
      run(bluetooth_->PairCustom(record(kPrinterAddress), kConfirmOnly, ProtectionLevel::encryption,
                                 [&](std::shared_ptr<PairingRequest>) { ++asked; })),
      PairingResultStatus::rejectedByHandler);
  EXPECT_EQ(asked, 0);
}

TEST_F(Bluez, UnpairingRemovesTheDeviceWhichAShortDiscoveryFindsAgainUnpaired) {
  bus_.addPrinter(kPrinter, "PM-241-BT", true);
  const DeviceRecord printer = record(kPrinterAddress);
  EXPECT_EQ(run(bluetooth_->Unpair(printer)), UnpairingResultStatus::unpaired);
  // There is no wait here: when Unpair has returned, the list must already be without the device.
  EXPECT_TRUE(bluetooth_->PairedClassicDevices().empty());
  // BlueZ forgot it; it is still in reach, so looking for it finds it again, unpaired.
  const DeviceRecord again = record(kPrinterAddress);
  EXPECT_FALSE(again.paired);
  EXPECT_EQ(again.name, "PM-241-BT");
  // The device is known again but not paired, which is an outcome of its own and not an error.
  EXPECT_EQ(run(bluetooth_->Unpair(again)), UnpairingResultStatus::alreadyUnpaired);
  EXPECT_EQ(run(bluetooth_->PairCustom(again, 15, ProtectionLevel::encryption,
                                       [](std::shared_ptr<PairingRequest>) {})),
            PairingResultStatus::paired);
  EXPECT_TRUE(record(kPrinterAddress).paired);
  // Discovery ended with the search.
  EXPECT_TRUE(spinUntil([&] { return !bus_.discovering(); }, 2s));
}

TEST_F(Bluez, ADeviceBluezDoesNotHoldIsSoughtAndOneOutOfReachIsNotFound) {
  bus_.addPrinter(kPrinter, "PM-241-BT", false);
  // BlueZ loses its record while the printer stays in reach, so the lookup can only succeed by
  // searching.
  bus_.forgetDevice(kPrinter);
  const DeviceRecord printer = record(kPrinterAddress);
  EXPECT_EQ(printer.id, kPrinterId);
  EXPECT_FALSE(printer.paired);

  bus_.forgetDevice(kPrinter);
  bus_.setReachable(kPrinter, false);
  // Now the search finds nothing and has to end by itself with an empty optional. Discovery must
  // stop after a fruitless search just as after a successful one.
  EXPECT_FALSE(run(bluetooth_->DeviceFromAddress(kPrinterAddress)).has_value());
  EXPECT_TRUE(spinUntil([&] { return !bus_.discovering(); }, 2s));
}

// Each of these fails with the back-end's code and a clear text.
void expectFailure(const std::function<void()>& call, std::int32_t code, const char* text) {
  try {
    call();
    // ADD_FAILURE records the failure without leaving the function, so a caller that checks
    // several calls in a row still gets to the rest.
    ADD_FAILURE() << "succeeded";
  } catch (const OsError& error) {
    EXPECT_EQ(error.Code(), code);
    EXPECT_EQ(error.Message(), text);
  }
}

void expectEveryCallFails(Bluez& test, BluezBluetooth& bluetooth, pellora::EventLoop& loop,
                          std::int32_t code, const char* text) {
  (void)test;
  expectFailure([&] { bluetooth.PairedClassicDevices(); }, code, text);
  expectFailure([&] { runOn(loop, bluetooth.DeviceFromAddress(kPrinterAddress)); }, code, text);
  // No lookup can supply a record in these states, so one is made by hand with nothing but the
  // address filled in.
  DeviceRecord printer;
  printer.address = kPrinterAddress;
  expectFailure([&] { runOn(loop, bluetooth.Unpair(printer)); }, code, text);
  expectFailure([&] { runOn(loop, bluetooth.PairWithSystemUi(printer)); }, code, text);
  // Creating the watcher stands outside the expected failure: only Start may throw, and a failed
  // Start must leave the status where it was.
  auto watcher = bluetooth.CreateDeviceWatcher(DeviceSelector::allBluetooth, {});
  expectFailure([&] { watcher->Start(); }, code, text);
  EXPECT_EQ(watcher->Status(), DeviceWatcherStatus::created);
}

TEST_F(Bluez, AnAdapterSwitchedOffFailsClearly) {
  bus_.addPrinter(kPrinter, "PM-241-BT", true);
  bus_.setPowered(false);
  expectEveryCallFails(*this, *bluetooth_, loop_, kAdapterOff, kAdapterOffText);
}

TEST_F(Bluez, WithoutBluetoothdEveryCallFailsClearly) {
  // stopBluez returns after the bus has dropped BlueZ's name, so the calls below meet a missing
  // service and not one that is just dying.
  bus_.stopBluez();
  expectEveryCallFails(*this, *bluetooth_, loop_, kNoService, kNoServiceText);
}

class BluezWithoutAdapter : public Bluez {
 protected:
  // The base constructor has already run when this flag is set, so the fixture may read it in
  // SetUp at the earliest.
  BluezWithoutAdapter() { withAdapter_ = false; }
};

TEST_F(BluezWithoutAdapter, EveryCallFailsClearly) {
  expectEveryCallFails(*this, *bluetooth_, loop_, kNoAdapter, kNoAdapterText);
}

}  // namespace
}  // namespace kelvaro::os::bluez::testing
