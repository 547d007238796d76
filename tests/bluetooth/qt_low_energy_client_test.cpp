// The Low Energy client on Qt Bluetooth as far as a machine without a radio allows: scanning and
// connecting fail with clear messages instead of hanging, and the MTU is read from BlueZ over
// D-Bus: from a stand-in org.bluez of ours on a private bus started by the test.
#include "app/services/bluetooth/qt_low_energy_client.h"

#include <gtest/gtest.h>

#include <QBluetoothLocalDevice>
#include <QCoreApplication>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusMetaType>
#include <QDBusObjectPath>
#include <QDBusVirtualObject>
#include <QProcess>
#include <QStandardPaths>
#include <chrono>
#include <optional>
#include <string>

#include "async/qt/qt_event_loop.h"
#include "tests/support/qt_application.h"
#include "tests/support/qt_run.h"

using InterfaceMap = QMap<QString, QVariantMap>;
using ObjectMap = QMap<QDBusObjectPath, InterfaceMap>;

namespace pellora {
namespace {

using namespace std::chrono_literals;

// Each test gets its own Qt loop and hands coroutines to `outcome`, which turns success into an
// empty string and a failure into its message. Expectations can therefore compare plain text
// instead of catching exceptions.
class QtClient : public testing::Test {
 protected:
  static void SetUpTestSuite() {
    test_support::useQtApplication();
    // Qt D-Bus can only marshal these nested maps once their types are registered, the inner one
    // before the outer one that contains it. `StandInBluez` puts an `ObjectMap` into its reply.
    qDBusRegisterMetaType<InterfaceMap>();
    qDBusRegisterMetaType<ObjectMap>();
  }

  // Takes the task over and drives the Qt loop until it finishes or `limit` has passed.
  template <typename T>
  std::string outcome(Task<T> task, std::chrono::milliseconds limit = 20s) {
    return test_support::outcomeOnQt(loop, std::move(task), limit);
  }

  static bool hasAdapter() { return !QBluetoothLocalDevice::allDevices().isEmpty(); }

  // As a fixture member the loop outlives the clients that the test bodies create on it.
  QtEventLoop loop;
};

TEST_F(QtClient, WithoutAnAdapterScanningFailsAtOnceWithAClearMessage) {
  if (hasAdapter()) GTEST_SKIP() << "this machine has a Bluetooth adapter";
  // No connection was ever opened under this name, so the client gets an unconnected bus and the
  // test does not depend on the machine's own BlueZ.
  QtLowEnergyClient client(loop, QDBusConnection(QStringLiteral("none")));
  EXPECT_EQ(outcome(client.requestPermissions()), "");
  const std::string failure = outcome(client.startScan());
  // `rfind` with position 0 tests for a prefix. The text after it is left open.
  EXPECT_EQ(failure.rfind("Cannot scan for Bluetooth devices: ", 0), 0u) << failure;
  EXPECT_EQ(outcome(client.stopScan()), "");
}

TEST_F(QtClient, WithoutAnAdapterConnectingFailsLongBeforeItsTimeLimit) {
  if (hasAdapter()) GTEST_SKIP() << "this machine has a Bluetooth adapter";
  QtLowEnergyClient client(loop, QDBusConnection(QStringLiteral("none")));
  std::vector<bool> changes;
  Subscription watch =
      client.connectionState("00:11:22:33:44:55", [&](bool up) { changes.push_back(up); });
  const auto start = std::chrono::steady_clock::now();
  const std::string failure = outcome(client.connect("00:11:22:33:44:55"));
  EXPECT_EQ(failure.rfind("Bluetooth Low Energy error with 00:11:22:33:44:55: ", 0), 0u) << failure;
  // The bound equals the default limit of `outcome`, so staying below it shows that the client
  // gave up by itself.
  EXPECT_LT(std::chrono::steady_clock::now() - start, 20s);
  // Reports of "down" are allowed here, but the link must not have been announced as up at any
  // moment.
  EXPECT_TRUE(std::find(changes.begin(), changes.end(), true) == changes.end());
  EXPECT_EQ(outcome(client.disconnect("00:11:22:33:44:55")), "");
}

TEST_F(QtClient, OperationsOnADeviceThatIsNotConnectedFail) {
  QtLowEnergyClient client(loop, QDBusConnection(QStringLiteral("none")));
  const std::vector<std::uint8_t> bytes{1, 2, 3};
  EXPECT_EQ(outcome(client.discoverServices("00:11:22:33:44:55")),
            "The device 00:11:22:33:44:55 is not connected.");
  EXPECT_EQ(outcome(client.write("00:11:22:33:44:55", "a", "b", bytes, true)),
            "The device 00:11:22:33:44:55 is not connected.");
  // Disconnecting a device that was not connected counts as success, unlike discovering or
  // writing.
  EXPECT_EQ(outcome(client.disconnect("00:11:22:33:44:55")), "");
  // The MTU request fails on the missing bus and not on the missing connection, because its answer
  // comes from BlueZ.
  EXPECT_EQ(outcome(client.requestMtu("00:11:22:33:44:55", 185)),
            "Cannot read the MTU from BlueZ: there is no system bus.");
}

// BlueZ's object tree as far as the MTU is concerned: one adapter, devices and characteristics.
class StandInBluez final : public QDBusVirtualObject {
 public:
  // Object path to interface name to properties, the shape that `GetManagedObjects` returns.
  // Replies are built from the current content, so a test may change it between two requests.
  ObjectMap objects;

  // Answers this single call. Returning false tells Qt that the message was not handled, and the
  // caller then gets an error from Qt.
  bool handleMessage(const QDBusMessage& message, const QDBusConnection& connection) override {
    if (message.interface() != QLatin1String("org.freedesktop.DBus.ObjectManager") ||
        message.member() != QLatin1String("GetManagedObjects")) {
      return false;
    }
    connection.send(message.createReply(QVariant::fromValue(objects)));
    return true;
  }
  QString introspect(const QString&) const override { return {}; }

  void addDevice(const QString& path, const QString& address) {
    objects[QDBusObjectPath(path)][QStringLiteral("org.bluez.Device1")] =
        QVariantMap{{QStringLiteral("Address"), address}, {QStringLiteral("Connected"), true}};
  }
  // Replaces all properties at this path, so an MTU from an earlier call does not linger. Without
  // a value the property is absent, not zero.
  void addCharacteristic(const QString& path, std::optional<int> mtu) {
    QVariantMap properties{
        {QStringLiteral("UUID"), QStringLiteral("49535343-8841-43f4-a8d4-ecbe34729bb3")}};
    // BlueZ's MTU property is an unsigned 16-bit value. The variant has to hold exactly that type,
    // since a plain int would travel as a signed 32-bit one.
    if (mtu) properties[QStringLiteral("MTU")] = QVariant::fromValue(static_cast<quint16>(*mtu));
    objects[QDBusObjectPath(path)][QStringLiteral("org.bluez.GattCharacteristic1")] = properties;
  }
};

// A private bus of the test's own, ended with the test.
class PrivateBus : public QtClient {
 protected:
  void SetUp() override {
    const QString daemon = QStandardPaths::findExecutable(QStringLiteral("dbus-daemon"));
    if (daemon.isEmpty()) GTEST_SKIP() << "dbus-daemon is not installed";
    // Without forking, the daemon stays the direct child of `process`, so `TearDown` can end it.
    // It writes its address to standard output, which is read below.
    process.start(daemon, {QStringLiteral("--session"), QStringLiteral("--nofork"),
                           QStringLiteral("--nopidfile"), QStringLiteral("--print-address")});
    ASSERT_TRUE(process.waitForStarted(5000));
    while (!process.canReadLine()) ASSERT_TRUE(process.waitForReadyRead(5000));
    // The line read still ends in its newline, which is not part of the address.
    address = QString::fromUtf8(process.readLine()).trimmed();
    // Connections are kept by name, so two names give two separate connections, and calls from
    // client to service cross the bus as they would between two programs.
    service = QDBusConnection::connectToBus(address, QStringLiteral("pellora-bluez"));
    client = QDBusConnection::connectToBus(address, QStringLiteral("pellora-client"));
    ASSERT_TRUE(service.isConnected());
    ASSERT_TRUE(client.isConnected());
  }
  // Also runs after `SetUp` has skipped or failed, when the daemon may not have been started;
  // hence the check of its state.
  void TearDown() override {
    QDBusConnection::disconnectFromBus(QStringLiteral("pellora-bluez"));
    QDBusConnection::disconnectFromBus(QStringLiteral("pellora-client"));
    if (process.state() != QProcess::NotRunning) {
      process.terminate();
      if (!process.waitForFinished(5000)) process.kill();
    }
  }

  // A step of its own, so that a test can also leave the name `org.bluez` without an owner.
  void serveBluez() {
    ASSERT_TRUE(service.registerService(QStringLiteral("org.bluez")));
    ASSERT_TRUE(service.registerVirtualObject(QStringLiteral("/"), &bluez));
  }

  QProcess process;
  QString address;
  // `QDBusConnection` has no default constructor, so both members start as unconnected ones until
  // `SetUp` assigns them.
  QDBusConnection service{QStringLiteral("unset")};
  QDBusConnection client{QStringLiteral("unset")};
  StandInBluez bluez;
};

TEST_F(PrivateBus, WithoutBluezOnTheBusTheMtuCannotBeRead) {
  QtLowEnergyClient lowEnergy(loop, client);
  const std::string failure = outcome(lowEnergy.requestMtu("C4:7F:0E:11:22:33", 185));
  EXPECT_EQ(failure.rfind("Cannot read the MTU from BlueZ: ", 0), 0u) << failure;
  EXPECT_NE(failure.find("org.bluez"), std::string::npos) << failure;
}

// The second device reports 517. Were its characteristic taken by mistake, the first case would
// give 185 instead of 100.
TEST_F(PrivateBus, TheMtuIsTheSmallerOfTheAskedAndTheNegotiated) {
  serveBluez();
  const QString device = QStringLiteral("/org/bluez/hci0/dev_C4_7F_0E_11_22_33");
  bluez.addDevice(device, QStringLiteral("C4:7F:0E:11:22:33"));
  bluez.addDevice(QStringLiteral("/org/bluez/hci0/dev_00_11_22_33_44_55"),
                  QStringLiteral("00:11:22:33:44:55"));
  bluez.addCharacteristic(
      QStringLiteral("/org/bluez/hci0/dev_00_11_22_33_44_55/service0010/char0011"), 517);
  QtLowEnergyClient lowEnergy(loop, client);
  struct Case {
    std::string what;
    std::optional<int> negotiated;
    std::string id;
    std::optional<int> mtu;
  };
  // With 185 asked, 100 negotiated gives 100 and 247 gives 185. An empty `mtu` means that the
  // request must fail.
  const std::vector<Case> cases = {
      {"lower than asked", 100, "C4:7F:0E:11:22:33", 100},
      {"higher than asked", 247, "C4:7F:0E:11:22:33", 185},
      {"address in lower case", 100, "c4:7f:0e:11:22:33", 100},
      {"no MTU reported", std::nullopt, "C4:7F:0E:11:22:33", std::nullopt},
      {"unknown device", 100, "AA:AA:AA:AA:AA:AA", std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // The path is the same in each round, so this overwrites the previous case's characteristic.
    bluez.addCharacteristic(device + QStringLiteral("/service0020/char0021"), c.negotiated);
    std::optional<int> mtu;
    // `outcome` returns only text, so this wrapper stores the number through `out`. If the request
    // throws, the assignment is not reached and `mtu` stays empty.
    auto read = [](QtLowEnergyClient& le, std::string id, std::optional<int>& out) -> Task<void> {
      out = co_await le.requestMtu(std::move(id), 185);
    };
    const std::string failure = outcome(read(lowEnergy, c.id, mtu));
    EXPECT_EQ(mtu, c.mtu);
    if (!c.mtu) {
      EXPECT_EQ(failure, "BlueZ reports no MTU for " + c.id + ".");
    }
  }
}

}  // namespace
}  // namespace pellora
