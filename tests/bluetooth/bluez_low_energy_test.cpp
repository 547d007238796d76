// The Low Energy path through Qt Bluetooth itself, against a stand-in bluetoothd on a private bus
// (bluez_le_standin.py) that behaves as BlueZ does where a GATT client can trip: discovery
// sessions per client, devices it already holds reported when a scan starts, devices seen only
// in a scan forgotten soon after, writes answered asynchronously and sometimes late or refused.
// What each printer received is read back from the stand-in and judged there: sizes, types and
// pacing of the writes as they arrived, and the label a virtual printer decodes from them.
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDBusConnection>
#include <QDBusInterface>
#include <QDBusMetaType>
#include <QDBusReply>
#include <QFile>
#include <QImage>
#include <QPainter>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <atomic>
#include <chrono>
#include <cmath>
#include <optional>
#include <string>
#include <vector>

#include "app/core/label_encoding.h"
#include "app/core/print_settings.h"
#include "app/core/printer_profile.h"
#include "app/services/bluetooth/bluetooth_printer.h"
#include "app/services/bluetooth/qt_low_energy_client.h"
#include "async/qt/qt_event_loop.h"
#include "sim/virtual_low_energy_printer.h"
#include "tests/support/qt_application.h"
#include "tests/support/qt_run.h"
#include "tests/support/same_dots.h"
#include "tests/support/sample_label.h"

namespace pellora {
namespace {

using namespace std::chrono_literals;
using test_support::spinUntil;

constexpr const char* kPrinter = "DC:0D:30:11:22:33";
// Default flags for addPrinter. With both, the writes are expected to arrive as commands; the one
// case that passes "write" alone expects requests.
const QStringList kBothWrites{QStringLiteral("write"), QStringLiteral("write-without-response")};

// What Qt Bluetooth says about itself while the tests run.
std::atomic<bool> qtUsesDbus{false};
// Whatever handler was installed before ours, or null for none. watchQtMessages passes each
// message on to it, so the usual log output is kept.
QtMessageHandler previousHandler = nullptr;

// Qt may call a message handler from whichever thread logs, which is why the flag it sets is
// atomic. The flag is not cleared again, so one matching message at any time in the program is
// enough for the test that reads it.
void watchQtMessages(QtMsgType type, const QMessageLogContext& context, const QString& text) {
  if (text.contains(QLatin1String("Using BlueZ LE DBus API"))) qtUsesDbus = true;
  if (previousHandler != nullptr) previousHandler(type, context, text);
}

// A private bus for the whole test program, made the system bus before Qt first looks for one,
// with the stand-in bluetoothd on it.
class BluezOnAPrivateBus : public testing::Environment {
 public:
  void SetUp() override {
    test_support::useQtApplication();
    // Installed before a test creates its first Qt Bluetooth client, so that the line naming the
    // back-end is not missed.
    previousHandler = qInstallMessageHandler(watchQtMessages);
    const QString daemonProgram = QStandardPaths::findExecutable(QStringLiteral("dbus-daemon"));
    if (daemonProgram.isEmpty()) {
      error = "dbus-daemon is not installed";
      return;
    }
    // --nofork keeps the bus as our direct child, so terminate() in TearDown reaches it.
    // --print-address writes the address to standard output, where the loop below reads it.
    daemon.start(daemonProgram, {QStringLiteral("--session"), QStringLiteral("--nofork"),
                                 QStringLiteral("--nopidfile"), QStringLiteral("--print-address")});
    if (!daemon.waitForStarted(5000)) {
      error = "dbus-daemon did not start";
      return;
    }
    // waitForReadyRead can return with only part of the line, so the loop goes on until a newline
    // has arrived. The five seconds count anew for each wait.
    while (!daemon.canReadLine()) {
      if (!daemon.waitForReadyRead(5000)) {
        error = "dbus-daemon gave no address";
        return;
      }
    }
    address = QString::fromUtf8(daemon.readLine()).trimmed();
    qputenv("DBUS_SYSTEM_BUS_ADDRESS", address.toUtf8());

    // Qt Bluetooth asks the bus owner's program for its version (first the executable, then the
    // first word of its command line) and takes its D-Bus back-end from BlueZ 5.42 on.
    const QString launcher = folder.filePath(QStringLiteral("bluetoothd"));
    QFile script(launcher);
    script.open(QIODevice::WriteOnly);
    // Asked for --version, the script prints 5.66, which is past the 5.42 that Qt looks for.
    // Otherwise `exec -a "$0"` replaces the shell with Python under the script's own path, so the
    // first word of the command line still ends in "bluetoothd" and the process we started is the
    // one that terminate() stops.
    script.write(QStringLiteral("#!/bin/bash\n"
                                "if [ \"${1:-}\" = --version ]; then echo 5.66; exit 0; fi\n"
                                "exec -a \"$0\" /usr/bin/python3 %1 \"$@\"\n")
                     .arg(QStringLiteral(BLUEZ_LE_STANDIN))
                     .toUtf8());
    // Closing writes out the buffered text, and it has to come before the start: Linux refuses to
    // execute a file that is still open for writing.
    script.close();
    script.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    bluez.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    bluez.start(launcher, {});
    if (!bluez.waitForStarted(5000) || !bluez.waitForReadyRead(10000)) {
      error = "the BlueZ stand-in did not start (is python3-dbus installed?)";
      return;
    }
  }

  void TearDown() override {
    for (QProcess* process : {&bluez, &daemon}) {
      if (process->state() == QProcess::NotRunning) continue;
      process->terminate();
      if (!process->waitForFinished(5000)) process->kill();
    }
  }

  std::string error;
  QString address;

 private:
  // Declared before the processes and so destroyed after them: the launcher script stays on disk
  // for as long as they exist.
  QTemporaryDir folder;
  QProcess daemon;
  QProcess bluez;
};

// Registered while globals are initialised, before the tests run. GoogleTest owns and deletes the
// object; this pointer only lets the fixture read `error` and `address`.
BluezOnAPrivateBus* bluezBus =
    static_cast<BluezOnAPrivateBus*>(testing::AddGlobalTestEnvironment(new BluezOnAPrivateBus));

// One write as the printer received it.
struct Received {
  double arrived = 0;
  double answered = 0;
  // "command" for a write without response, "request" for one that asks for a response.
  std::string type;
  std::vector<std::uint8_t> bytes;
  bool refused = false;
};

class BluezLowEnergy : public testing::Test {
 protected:
  void SetUp() override {
    if (!bluezBus->error.empty()) GTEST_SKIP() << bluezBus->error;
    // A connection of its own, apart from the one Qt Bluetooth uses, so the tests' questions do
    // not count as coming from the client under test. Later tests ask for the same name and get
    // the open connection back.
    control = QDBusConnection::connectToBus(bluezBus->address, QStringLiteral("control"));
    ASSERT_TRUE(control.isConnected());
    command("Reset");
  }

  QDBusMessage command(const char* method, const QList<QVariant>& arguments = {}) {
    QDBusMessage call = QDBusMessage::createMethodCall(
        QStringLiteral("org.bluez"), QStringLiteral("/"),
        QStringLiteral("org.pellora.LowEnergyStandIn"), QString::fromLatin1(method));
    call.setArguments(arguments);
    const QDBusMessage reply = control.call(call, QDBus::Block, 5000);
    EXPECT_NE(reply.type(), QDBusMessage::ErrorMessage) << reply.errorMessage().toStdString();
    return reply;
  }

  // A printer in range; `held`: BlueZ holds it already, as after a search a moment ago.
  void addPrinter(const std::string& address, const std::string& name, int mtu = 247,
                  const QStringList& flags = kBothWrites, bool inRange = true, bool held = true) {
    command("AddPrinter", {QString::fromStdString(address), QString::fromStdString(name), mtu,
                           flags, inRange, held});
  }

  std::vector<Received> writes(const std::string& address) {
    const QDBusMessage reply = command("Writes", {QString::fromStdString(address)});
    std::vector<Received> result;
    if (reply.arguments().isEmpty()) return result;
    const QDBusArgument list = reply.arguments().at(0).value<QDBusArgument>();
    list.beginArray();
    while (!list.atEnd()) {
      Received write;
      QString type;
      QByteArray bytes;
      list.beginStructure();
      list >> write.arrived >> write.answered >> type >> bytes >> write.refused;
      list.endStructure();
      write.type = type.toStdString();
      // QByteArray holds plain char, which may be signed; the conversion keeps the bits, so a byte
      // 0xA5 becomes 165 and not a negative number.
      write.bytes.assign(bytes.begin(), bytes.end());
      result.push_back(std::move(write));
    }
    list.endArray();
    return result;
  }

  // The printer's link events ("connected", "disconnected", "read") with their times.
  std::vector<std::pair<double, std::string>> events(const std::string& address) {
    const QDBusMessage reply = command("Events", {QString::fromStdString(address)});
    std::vector<std::pair<double, std::string>> result;
    if (reply.arguments().isEmpty()) return result;
    const QDBusArgument list = reply.arguments().at(0).value<QDBusArgument>();
    list.beginArray();
    while (!list.atEnd()) {
      double at = 0;
      QString what;
      list.beginStructure();
      list >> at >> what;
      list.endStructure();
      result.emplace_back(at, what.toStdString());
    }
    list.endArray();
    return result;
  }

  int count(const std::string& address, const std::string& what) {
    int found = 0;
    for (const auto& [at, event] : events(address)) found += event == what ? 1 : 0;
    return found;
  }

  // Asks whether BlueZ still knows the device, which is a different matter from its being in range
  // or connected.
  bool held(const std::string& address) {
    const QDBusMessage reply = command("Held", {QString::fromStdString(address)});
    return !reply.arguments().isEmpty() && reply.arguments().at(0).toBool();
  }

  // Runs the task to its end on the Qt loop and gives its failure as text, or an empty string when
  // it succeeded. That is why the tests compare with "" for success and with kPrintingStopped for
  // a stopped job.
  template <typename T>
  std::string outcome(Task<T> task, std::chrono::milliseconds limit = 90s) {
    return test_support::outcomeOnQt(loop, std::move(task), limit);
  }

  // The condition does not come true, so the full time passes while the loop keeps delivering
  // events; a plain sleep would hold them back.
  void wait(std::chrono::milliseconds time) {
    spinUntil([] { return false; }, time);
  }

  // The print run's order for one label: connect, send, disconnect (also after a failure).
  static Task<void> printOnce(BluetoothPrinter& printer, PrinterDevice device,
                              std::vector<std::uint8_t> job, std::function<bool()> isCancelled) {
    // C++ allows no co_await inside a catch block, so the exception is kept here, the disconnect
    // is awaited after the block, and the failure is thrown again last.
    std::exception_ptr failed;
    try {
      co_await printer.connect(std::move(device), PrinterProfile::munbyn);
      co_await printer.send(std::move(job), std::move(isCancelled), [](double) {});
    } catch (...) {
      failed = std::current_exception();
    }
    co_await printer.disconnect();
    if (failed) std::rethrow_exception(failed);
  }

  // The pattern shifts by one every 251 bytes, so it does not simply repeat every 256: byte 0 is
  // 0, while byte 256 is 1792 + 1, which leaves 1. A lost, doubled or swapped chunk therefore
  // shows when the joined bytes are compared.
  static std::vector<std::uint8_t> job(std::size_t size) {
    std::vector<std::uint8_t> bytes(size);
    for (std::size_t i = 0; i < size; ++i) bytes[i] = static_cast<std::uint8_t>(i * 7 + i / 251);
    return bytes;
  }

  // Chunk borders vanish here, so comparing with the job checks content and order alone; sizes are
  // checked apart from this.
  static std::vector<std::uint8_t> joined(const std::vector<Received>& received) {
    std::vector<std::uint8_t> bytes;
    for (const auto& write : received)
      bytes.insert(bytes.end(), write.bytes.begin(), write.bytes.end());
    return bytes;
  }

  // The pause owed after a write of `size` bytes, in seconds.
  static double pacing(std::size_t size) {
    // Worked in microseconds and rounded up to a whole one: 180 bytes give 8000 us, or 0.008 s; 97
    // bytes give 4311.1, so 4312 us.
    return std::ceil(static_cast<double>(size) * 8000.0 / 180.0) / 1e6;
  }

  // Each write leaves only after the one before was answered and its pause has passed.
  static void expectPaced(const std::vector<Received>& received) {
    // Starts at 1 because the first write has none before it. The last write's own answer is not
    // looked at, so a run that ended on a dropped link can be checked too.
    for (std::size_t i = 1; i < received.size(); ++i) {
      SCOPED_TRACE("write " + std::to_string(i));
      ASSERT_GE(received[i - 1].answered, 0.0);
      // The pause counts from the answer and not from the arrival, so a late answer moves the next
      // write back by as much. A tenth of a millisecond is allowed for inexact clock readings.
      EXPECT_GE(received[i].arrived - received[i - 1].answered,
                pacing(received[i - 1].bytes.size()) - 1e-4);
    }
  }

  // QDBusConnection has no default constructor; this placeholder is not connected until SetUp
  // replaces it.
  QDBusConnection control{QStringLiteral("unset")};
  // As a fixture member it outlives the clients and printers that the test bodies create on it.
  QtEventLoop loop;
};

TEST_F(BluezLowEnergy, QtTakesItsBluezDbusBackEndAndNothingIsReadFromThePrinter) {
  addPrinter(kPrinter, "ITPP130B");
  QtLowEnergyClient client(loop);
  ASSERT_EQ(outcome(client.advertisedName(kPrinter)), "");
  ASSERT_EQ(outcome(client.connect(kPrinter)), "");
  EXPECT_TRUE(qtUsesDbus) << "Qt Bluetooth did not say it uses BlueZ's D-Bus API";
  std::vector<LowEnergyService> services;
  // outcome() reports only success or failure, so the result leaves through a reference. The
  // lambda captures nothing and takes its objects as parameters: a coroutine keeps its parameters,
  // but not the captures of a lambda that is already gone.
  auto discover = [](QtLowEnergyClient& c, std::vector<LowEnergyService>& out) -> Task<void> {
    out = co_await c.discoverServices(kPrinter);
  };
  ASSERT_EQ(outcome(discover(client, services)), "");
  bool found = false;
  for (const auto& service : services) {
    for (const auto& characteristic : service.characteristics) {
      if (characteristic.uuid == "49535343-8841-43f4-a8d4-ecbe34729bb3") {
        found = true;
        EXPECT_TRUE(characteristic.properties.write);
        EXPECT_TRUE(characteristic.properties.writeWithoutResponse);
      }
    }
  }
  EXPECT_TRUE(found);
  EXPECT_EQ(outcome(client.disconnect(kPrinter)), "");
  // Counted after the disconnect, so it covers the whole session, including the discovery of
  // services, where reading values would be the likeliest.
  EXPECT_EQ(count(kPrinter, "read"), 0) << "the printer was read";
}

TEST_F(BluezLowEnergy, ASearchListsOnlyPrintersHeardDuringIt) {
  // Held by BlueZ from an earlier session but switched off now, in range, another name,
  // nameless (BlueZ's alias is then its address).
  addPrinter("DC:0D:30:00:00:01", "ITPP130B", 247, kBothWrites, false, true);
  addPrinter("DC:0D:30:00:00:02", "ITPP130B_LE", 247, kBothWrites, true, false);
  addPrinter("DC:0D:30:00:00:03", "Speaker", 247, kBothWrites, true, false);
  addPrinter("DC:0D:30:00:00:04", "", 247, kBothWrites, true, false);
  QtLowEnergyClient client(loop);
  std::vector<LowEnergyScanResult> results;
  // Listening starts before the scan so that early reports are kept. The subscription is declared
  // after `results`, so it ends before the vector it writes into is destroyed.
  Subscription listening =
      client.scanResults([&](const LowEnergyScanResult& result) { results.push_back(result); });
  ASSERT_EQ(outcome(client.startScan()), "");
  std::map<std::string, std::optional<std::string>> seen;
  // Folds the reports into one entry per address, the latest name winning, since a device can be
  // reported many times. It waits only for the two printers that must appear; the absence of the
  // first can only be judged after some further time.
  auto heard = [&] {
    for (const auto& result : results) seen[result.deviceId] = result.name;
    return seen.contains("DC:0D:30:00:00:02") && seen.contains("DC:0D:30:00:00:04");
  };
  spinUntil(heard, 10s);
  // A few more advertising intervals, in which a cached printer would have been reported too.
  wait(300ms);
  // Called once more for its effect on `seen`: reports that came in during the wait have not been
  // folded in yet.
  heard();
  ASSERT_EQ(outcome(client.stopScan()), "");
  EXPECT_FALSE(seen.contains("DC:0D:30:00:00:01")) << "a printer switched off was listed";
  ASSERT_TRUE(seen.contains("DC:0D:30:00:00:02"));
  EXPECT_EQ(seen["DC:0D:30:00:00:02"], "ITPP130B_LE");
  ASSERT_TRUE(seen.contains("DC:0D:30:00:00:04"));
  EXPECT_EQ(seen["DC:0D:30:00:00:04"], std::nullopt) << "the address alias was taken as a name";
}

TEST_F(BluezLowEnergy, AScanStartedWhileTheLastOneIsStoppingStillEndsDiscovery) {
  addPrinter(kPrinter, "ITPP130B", 247, kBothWrites, true, false);
  QtLowEnergyClient client(loop);
  std::vector<LowEnergyScanResult> results;
  Subscription listening =
      client.scanResults([&](const LowEnergyScanResult& result) { results.push_back(result); });
  ASSERT_EQ(outcome(client.startScan()), "");
  ASSERT_EQ(outcome(client.stopScan()), "");
  // Gives -1 when there is no answer, so that a failed call cannot pass for "no discovery
  // running".
  auto sessions = [this] {
    const QDBusMessage reply = command("Sessions");
    return reply.arguments().isEmpty() ? -1 : reply.arguments().at(0).toInt();
  };
  // BlueZ answers the stop a little later; the second scan starts before that.
  ASSERT_EQ(sessions(), 1);
  // Reports from the first scan are dropped, so what arrives from here on belongs to the second.
  results.clear();
  ASSERT_EQ(outcome(client.startScan()), "");
  // The printer is heard again once the device's RSSI went with the first discovery.
  spinUntil([&] { return !results.empty(); }, 10s);
  EXPECT_FALSE(results.empty()) << "the second scan heard nothing";
  // Scanning on past the moment the first stop completed.
  wait(500ms);
  EXPECT_EQ(sessions(), 1) << "the second scan ended with the first one's stop";
  ASSERT_EQ(outcome(client.stopScan()), "");
  // The session ends some time after stopScan() returns, so it is polled. Running out of time
  // fails nothing by itself; the expectation below does that.
  spinUntil([&] { return sessions() == 0; }, 3s);
  EXPECT_EQ(sessions(), 0) << "discovery was left running";
}

TEST_F(BluezLowEnergy, APrinterBluezForgotAfterTheSearchIsFoundAgainToConnect) {
  // One second, sent as a double. It is set before the printer is added and the search begins, so
  // that it already applies when the printer is seen.
  command("SetTemporaryTimeout", {1.0});
  addPrinter(kPrinter, "ITPP130B", 247, kBothWrites, true, false);
  QtLowEnergyClient client(loop);
  BluetoothPrinter printer(loop, client);
  std::vector<PrinterDevice> found;
  auto search = [](BluetoothPrinter& p, std::vector<PrinterDevice>& out) -> Task<void> {
    out = co_await p.find(PrinterProfile::munbyn);
  };
  ASSERT_EQ(outcome(search(printer, found)), "");
  ASSERT_EQ(found.size(), 1u);
  EXPECT_EQ(found[0].id, kPrinter);
  // The printer must be gone before printing starts, or the connection would succeed from what
  // BlueZ still holds and the search for it would go untested.
  spinUntil([&] { return !held(kPrinter); }, 5s);
  ASSERT_FALSE(held(kPrinter)) << "the stand-in should have forgotten the printer";
  EXPECT_EQ(outcome(printOnce(printer, found[0], job(500), [] { return false; })), "");
  EXPECT_EQ(joined(writes(kPrinter)), job(500));
}

TEST_F(BluezLowEnergy, ChunksWriteTypesAndPacingAreAsThePrinterNeeds) {
  struct Case {
    std::string name;
    int mtu;
    QStringList flags;
    std::size_t chunk;
    std::string type;
  };
  // A write carries at most the MTU less 3 bytes of protocol header: 100 gives 97 and 23 gives 20.
  // MTU 247 would allow 244, but the chunk is held to 180, or to 120 for the name ending in _LE.
  // The last case offers no write without response, so requests are used at the same size.
  const std::vector<Case> cases = {
      {"ITPP130B", 247, kBothWrites, 180, "command"},
      {"ITPP130B", 100, kBothWrites, 97, "command"},
      {"ITPP130B", 23, kBothWrites, 20, "command"},
      {"ITPP130B_LE", 247, kBothWrites, 120, "command"},
      {"ITPP130B", 247, {QStringLiteral("write")}, 180, "request"},
  };
  int number = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name + " MTU " + std::to_string(c.mtu) + " " + c.type);
    // A new address for each case, from ...:01 to ...:05, keeps the recorded writes and events of
    // one case out of the next. The single digit leaves room for nine cases.
    const std::string address = "DC:0D:30:00:01:0" + std::to_string(++number);
    addPrinter(address, c.name, c.mtu, c.flags);
    QtLowEnergyClient client(loop);
    BluetoothPrinter printer(loop, client);
    ASSERT_EQ(outcome(printOnce(printer, {address, c.name}, job(1000), [] { return false; })), "");
    const auto received = writes(address);
    ASSERT_FALSE(received.empty());
    EXPECT_EQ(joined(received), job(1000));
    for (std::size_t i = 0; i < received.size(); ++i) {
      EXPECT_EQ(received[i].type, c.type);
      // The last write carries the remainder and may be shorter: 1000 bytes in chunks of 180 are
      // five full writes and one of 100.
      if (i + 1 < received.size()) {
        EXPECT_EQ(received[i].bytes.size(), c.chunk);
      }
    }
    expectPaced(received);
    // The pause before disconnecting counts from the last write's answer.
    double disconnected = 0;
    // Keeps the time of the last disconnection. If there was none the value stays 0, and the
    // difference below falls short, so the check fails.
    for (const auto& [at, what] : events(address)) {
      if (what == "disconnected") disconnected = at;
    }
    EXPECT_GE(disconnected - received.back().answered, 1.5 - 1e-3);
  }
}

TEST_F(BluezLowEnergy, ARefusedLateOrDroppedWriteIsSeenWhereItHappens) {
  struct Case {
    std::string what;
    // Counted from zero, so the answer at index 2 concerns the third write.
    int index;
    std::string answer;
    // The write that fails has still arrived and is counted, hence index + 1 for the failing
    // cases; nothing may follow it. The late answer costs time only, and the six writes arrive.
    std::size_t writesArriving;
    bool fails;
  };
  // 1000 bytes in chunks of 180: six writes.
  const std::vector<Case> cases = {
      {"a refused middle write", 2, "refuse", 3, true},
      {"a refused last write", 5, "refuse", 6, true},
      {"a link dropped at a write", 3, "drop", 4, true},
      {"a late answer", 1, "late:200", 6, false},
  };
  int number = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string address = "DC:0D:30:00:02:0" + std::to_string(++number);
    addPrinter(address, "ITPP130B");
    // Sent before the printing starts, so the answer is in place when the write with this index
    // comes.
    command("SetWriteAnswer",
            {QString::fromStdString(address), c.index, QString::fromStdString(c.answer)});
    QtLowEnergyClient client(loop);
    BluetoothPrinter printer(loop, client);
    const std::string failure =
        outcome(printOnce(printer, {address, "ITPP130B"}, job(1000), [] { return false; }));
    const auto received = writes(address);
    EXPECT_EQ(received.size(), c.writesArriving);
    if (c.fails) {
      // Any text will do: the wording of the failure is not fixed here, only that the job does not
      // count as sent.
      EXPECT_NE(failure, "") << "a failed write was reported as sent";
    } else {
      EXPECT_EQ(failure, "");
      EXPECT_EQ(joined(received), job(1000));
    }
    // Checked for failed runs as well: the writes before the failure must have kept their pauses.
    expectPaced(received);
  }
}

TEST_F(BluezLowEnergy, StoppingLetsTheWriteInFlightFinishAndSendsNoMore) {
  addPrinter(kPrinter, "ITPP130B");
  command("SetWriteAnswer", {QString::fromLatin1(kPrinter), 1, QStringLiteral("late:150")});
  QtLowEnergyClient client(loop);
  BluetoothPrinter printer(loop, client);
  // Stopped while the second write waits for its answer.
  auto stopped = [this] { return writes(kPrinter).size() >= 2; };
  const std::string failure =
      outcome(printOnce(printer, {kPrinter, "ITPP130B"}, job(1000), stopped));
  EXPECT_EQ(failure, kPrintingStopped);
  const auto received = writes(kPrinter);
  // Exactly two: fewer would mean the job stopped before the write in flight, more that it went on
  // after the stop.
  ASSERT_EQ(received.size(), 2u);
  EXPECT_FALSE(received[1].refused);
  // The disconnect waited for that write's answer before its pause.
  double disconnected = 0;
  for (const auto& [at, what] : events(kPrinter)) {
    if (what == "disconnected") disconnected = at;
  }
  EXPECT_GE(disconnected - received[1].answered, 1.5 - 1e-3);
}

TEST_F(BluezLowEnergy, TwoPrintsInOneProcessPrintTheSameLabelTwice) {
  addPrinter(kPrinter, "ITPP130B");
  QtLowEnergyClient client(loop);
  BluetoothPrinter printer(loop, client);
  const MonoBitmap label = test_support::sampleLabel(240, 96, 4);
  const auto settings = PrintSettings().copyWith({.profile = PrinterProfile::munbyn});
  // Both runs use the same client and printer objects, so state left over from the first
  // connection would show in the second.
  for (int run = 0; run < 2; ++run) {
    SCOPED_TRACE(run);
    EXPECT_EQ(outcome(printOnce(printer, {kPrinter, "ITPP130B"}, encodeLabel(label, settings),
                                [] { return false; })),
              "");
  }
  // One decoder takes the writes of both runs in a row. Bytes lost or left over at the end of the
  // first label would upset the second. The writes get the same time, so only bytes and write type
  // matter here.
  sim::VirtualLowEnergyPrinter decoder;
  for (const auto& write : writes(kPrinter)) {
    decoder.receive(write.bytes, write.type == "command", TimePoint{});
  }
  ASSERT_TRUE(decoder.errors().empty()) << decoder.errors().front();
  ASSERT_EQ(decoder.labels().size(), 2u);
  for (const auto& printed : decoder.labels())
    test_support::expectSameDots(printed.bitmap(), label);
  EXPECT_EQ(count(kPrinter, "connected"), 2);
  EXPECT_EQ(count(kPrinter, "disconnected"), 2);
}

TEST_F(BluezLowEnergy, TheCommandLinePrintsToAnAddressUnderTheAdvertisedName) {
  // BlueZ does not hold the printer yet: its name comes from a scan.
  addPrinter(kPrinter, "ITPP130B_LE", 247, kBothWrites, true, false);
  QTemporaryDir folder;
  const QString picture = folder.filePath(QStringLiteral("label.png"));
  // 400 by 240 has the same 5:3 proportions as the 50x30 label it is printed on.
  QImage image(400, 240, QImage::Format_RGB32);
  image.fill(Qt::white);
  // The painter is a temporary and ends with this statement, so it no longer holds the image when
  // it is saved.
  QPainter(&image).fillRect(40, 40, 200, 100, Qt::black);
  ASSERT_TRUE(image.save(picture));
  QProcess cli;
  cli.start(QStringLiteral(PELLORA_CLI),
            {QStringLiteral("print"), QStringLiteral("--size"), QStringLiteral("50x30"),
             QStringLiteral("--printer"), QString::fromLatin1(kPrinter), picture});
  ASSERT_TRUE(cli.waitForFinished(90000));
  const std::string output = cli.readAllStandardOutput().toStdString();
  const std::string errors = cli.readAllStandardError().toStdString();
  EXPECT_EQ(cli.exitCode(), 0) << output << errors;
  EXPECT_NE(output.find("Connecting to ITPP130B_LE\u2026"), std::string::npos) << output;
  EXPECT_NE(output.find("Sent 1 label to the printer. Check the paper."), std::string::npos)
      << output;
  const auto received = writes(kPrinter);
  ASSERT_FALSE(received.empty());
  // The name decides the chunk size: 120 shows that the _LE name from the scan reached the
  // printing code, where another name would have given 180. The later writes are only bounded, as
  // the last may be shorter.
  EXPECT_EQ(received.front().bytes.size(), 120u);
  for (const auto& write : received) EXPECT_LE(write.bytes.size(), 120u);
  sim::VirtualLowEnergyPrinter decoder;
  for (const auto& write : received) decoder.receive(write.bytes, true, TimePoint{});
  EXPECT_TRUE(decoder.errors().empty());
  EXPECT_EQ(decoder.labels().size(), 1u);
}

}  // namespace
}  // namespace pellora
