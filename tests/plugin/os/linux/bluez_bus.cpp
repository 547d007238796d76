#include "tests/plugin/os/linux/bluez_bus.h"

#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <QDBusConnectionInterface>
#include <QDBusObjectPath>
#include <QDBusPendingCall>
#include <QDBusVariant>
#include <QDeadlineTimer>
#include <QThread>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstring>

#include "tests/support/qt_run.h"

namespace kelvaro::os::bluez::testing {

namespace {

const QString kBluez = QStringLiteral("org.bluez");
const QString kMock = QStringLiteral("org.freedesktop.DBus.Mock");
const QString kStandIn = QStringLiteral("org.pellora.BluezStandIn");

// Writes all of `bytes`, waiting while the socket is full (the program under test reads it).
bool writeAll(int fd, const std::vector<std::uint8_t>& bytes) {
  std::size_t sent = 0;
  while (sent < bytes.size()) {
    // MSG_NOSIGNAL turns a write to a closed peer into an error and so into false; without it
    // SIGPIPE would end the test program. send may take only part of the bytes, hence the loop.
    const ssize_t put = ::send(fd, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
    if (put < 0 && errno == EINTR) continue;
    if (put <= 0) return false;
    sent += static_cast<std::size_t>(put);
  }
  return true;
}

}  // namespace

// One accepted stream: the address line first, then bytes both ways with a virtual printer.
struct BluezBus::Link {
  int fd = -1;
  // Empty until the whole first line has arrived, so connections() does not count a stream that
  // has not yet named its device.
  std::string address;
  std::string header;
  std::unique_ptr<QSocketNotifier> readable;
  std::unique_ptr<QSocketNotifier> retired;
  std::unique_ptr<pellora::sim::VirtualClassicPrinter> printer;

  // May run inside the notifier's own signal: the notifier is only retired, not destroyed.
  void close() {
    // A second call does nothing, since the notifier has moved away and fd is -1. The notifier is
    // disabled before the descriptor is closed, so Qt never watches a number that the system may
    // hand out again.
    if (readable) {
      readable->setEnabled(false);
      retired = std::move(readable);
    }
    if (fd >= 0) ::close(std::exchange(fd, -1));
  }
  ~Link() { close(); }
};

BluezBus::BluezBus(pellora::EventLoop& loop) : loop_(loop) {
  if (!folder_.isValid()) {
    error_ = "no temporary folder";
    return;
  }
  // A test killed by its time-out must not leave the daemon or the stand-in behind.
  const auto dieWithTheTest = [] { ::prctl(PR_SET_PDEATHSIG, SIGKILL); };
  // The modifier runs in the child between fork and exec, and the setting survives the exec. The
  // kernel then kills the child when the thread that started it ends, even if no destructor runs.
  daemon_.setChildProcessModifier(dieWithTheTest);
  bluez_.setChildProcessModifier(dieWithTheTest);
  daemon_.setProgram(QStringLiteral("dbus-daemon"));
  // The daemon prints its address on standard output, which is why the code waits for output and
  // reads one line. With --nofork it stays our direct child, so kill() reaches it.
  daemon_.setArguments({QStringLiteral("--session"), QStringLiteral("--nofork"),
                        QStringLiteral("--print-address=1")});
  daemon_.start();
  if (!daemon_.waitForStarted(10000) || !daemon_.waitForReadyRead(10000)) {
    error_ = "dbus-daemon did not start";
    return;
  }
  address_ = QString::fromUtf8(daemon_.readLine()).trimmed();

  const std::string socketPath = (folder_.path() + QStringLiteral("/printers")).toStdString();
  listener_ = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_un where{};
  where.sun_family = AF_UNIX;
  // The structure is zeroed and the last byte is left out of the copy, so the path always ends
  // with a null character.
  std::strncpy(where.sun_path, socketPath.c_str(), sizeof where.sun_path - 1);
  if (::bind(listener_, reinterpret_cast<const sockaddr*>(&where), sizeof where) != 0 ||
      ::listen(listener_, 8) != 0) {
    error_ = std::string("printer server: ") + std::strerror(errno);
    return;
  }
  accepting_ = std::make_unique<QSocketNotifier>(listener_, QSocketNotifier::Read);
  QObject::connect(accepting_.get(), &QSocketNotifier::activated, accepting_.get(),
                   [this] { accept(); });

  QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
  environment.insert(QStringLiteral("DBUS_SYSTEM_BUS_ADDRESS"), address_);
  bluez_.setProcessEnvironment(environment);
  bluez_.setProcessChannelMode(QProcess::ForwardedErrorChannel);
  bluez_.setStandardOutputFile(QProcess::nullDevice());
  bluez_.setProgram(QStringLiteral("/usr/bin/python3"));
  bluez_.setArguments(
      {QStringLiteral("-m"), QStringLiteral("dbusmock"), QStringLiteral("--system"),
       QStringLiteral("--template"), QStringLiteral(BLUEZ_STANDIN_TEMPLATE), QStringLiteral("-p"),
       QStringLiteral("{\"printer_socket\": \"%1\"}").arg(QString::fromStdString(socketPath))});
  bluez_.start();
  control_ = QDBusConnection::connectToBus(address_, QStringLiteral("pellora-test-control"));
  if (!control_.isConnected()) {
    error_ = "cannot connect to the private bus";
    return;
  }
  // The stand-in takes a moment to start; a bounded wait for its name.
  const QDeadlineTimer deadline(20000);
  while (!control_.interface()->isServiceRegistered(kBluez).value()) {
    // The second condition ends the wait as soon as the process has died, for example because the
    // Python module is missing, instead of using up the 20 seconds.
    if (deadline.hasExpired() || bluez_.state() == QProcess::NotRunning) {
      error_ = "the BlueZ stand-in did not start (is python3-dbusmock installed?)";
      return;
    }
    QThread::msleep(20);
  }
}

BluezBus::~BluezBus() {
  // The order matters: streams and notifier go before the listening descriptor is closed, and the
  // daemon goes last, because stopBluez still asks it over the control connection whether BlueZ's
  // name is gone.
  links_.clear();
  accepting_.reset();
  if (listener_ >= 0) ::close(listener_);
  stopBluez();
  QDBusConnection::disconnectFromBus(QStringLiteral("pellora-test-control"));
  // connect() numbers its connections from 1, so their names can be made again from the count
  // alone.
  for (int made = 1; made <= connections_made_; ++made) {
    QDBusConnection::disconnectFromBus(QStringLiteral("pellora-test-%1").arg(made));
  }
  if (daemon_.state() != QProcess::NotRunning) {
    daemon_.kill();
    daemon_.waitForFinished(10000);
  }
}

void BluezBus::stopBluez() {
  if (bluez_.state() == QProcess::NotRunning) return;
  bluez_.kill();
  bluez_.waitForFinished(10000);
  // Until the bus has seen it go, calls would still be routed to it.
  const QDeadlineTimer deadline(10000);
  while (control_.isConnected() && control_.interface()->isServiceRegistered(kBluez).value() &&
         !deadline.hasExpired()) {
    QThread::msleep(10);
  }
}

QDBusConnection BluezBus::connect() {
  // Qt returns the existing connection when a name is used twice, so each call needs a new name to
  // get a connection of its own.
  const QString name = QStringLiteral("pellora-test-%1").arg(++connections_made_);
  QDBusConnection bus = QDBusConnection::connectToBus(address_, name);
  client_ = bus.baseService();
  call(QStringLiteral("/"), kStandIn, QStringLiteral("SetClient"), {client_});
  return bus;
}

QDBusMessage BluezBus::callClient(const QString& path, const QString& interface,
                                  const QString& method, const QList<QVariant>& arguments) {
  QDBusMessage message = QDBusMessage::createMethodCall(client_, path, interface, method);
  message.setArguments(arguments);
  // The call leaves from the control connection, so to the client it comes from a stranger and not
  // from BlueZ. It must not block, since the client answers on this same thread.
  QDBusPendingCall pending = control_.asyncCall(message, 10000);
  pellora::test_support::spinUntil([&] { return pending.isFinished(); }, std::chrono::seconds(15));
  pending.waitForFinished();
  // An error is returned like any other reply and not noted in error_, because a refusal can be
  // just what the test expects.
  return pending.reply();
}

QDBusMessage BluezBus::call(const QString& path, const QString& interface, const QString& method,
                            const QList<QVariant>& arguments) {
  QDBusMessage message = QDBusMessage::createMethodCall(kBluez, path, interface, method);
  message.setArguments(arguments);
  // The program under test runs on this thread: wait for the reply with Qt's loop turning, so
  // that the stand-in can call the program's agent and profiles in the meantime.
  QDBusPendingCall pending = control_.asyncCall(message, 10000);
  // The call's own limit of 10 seconds is shorter than this one, so a missing answer becomes an
  // error reply before the loop gives up, and waitForFinished has nothing left to wait for.
  pellora::test_support::spinUntil([&] { return pending.isFinished(); }, std::chrono::seconds(15));
  pending.waitForFinished();
  const QDBusMessage reply = pending.reply();
  // error_ keeps the latest failure only, with the method's name in front. The caller still gets
  // the reply and goes on.
  if (reply.type() == QDBusMessage::ErrorMessage) {
    error_ = (method + QStringLiteral(": ") + reply.errorMessage()).toStdString();
  }
  return reply;
}

// "dc:0d:30:a1:b2:c3" becomes /org/bluez/hci0/dev_DC_0D_30_A1_B2_C3. Only the address is put in
// upper case, not the path before it.
QString BluezBus::devicePath(const std::string& address) {
  return QStringLiteral("/org/bluez/hci0/dev_") +
         QString::fromStdString(address).replace(u':', u'_').toUpper();
}

void BluezBus::addAdapter() {
  call(QStringLiteral("/"), QStringLiteral("org.bluez.Mock"), QStringLiteral("AddAdapter"),
       {QStringLiteral("hci0"), QStringLiteral("pellora-test")});
}

void BluezBus::setPowered(bool on) {
  QVariantMap properties;
  properties.insert(QStringLiteral("Powered"), on);
  // UpdateProperties also sends the PropertiesChanged signal, so a client that listens learns of
  // the switch and does not have to ask.
  call(QStringLiteral("/org/bluez/hci0"), kMock, QStringLiteral("UpdateProperties"),
       {QStringLiteral("org.bluez.Adapter1"), properties});
}

void BluezBus::addPrinter(const std::string& address, const std::string& name, bool paired,
                          const std::string& pairing, pellora::sim::ClassicBehaviour behaviour) {
  behaviours_[address] = behaviour;
  call(QStringLiteral("/"), kStandIn, QStringLiteral("AddPrinter"),
       {QStringLiteral("hci0"), QString::fromStdString(address), QString::fromStdString(name),
        QString::fromStdString(pairing), paired});
}

void BluezBus::addDevice(const std::string& address, const std::string& name) {
  call(QStringLiteral("/"), QStringLiteral("org.bluez.Mock"), QStringLiteral("AddDevice"),
       {QStringLiteral("hci0"), QString::fromStdString(address), QString::fromStdString(name)});
}

void BluezBus::updateDevice(const std::string& address, const QVariantMap& properties) {
  call(devicePath(address), kMock, QStringLiteral("UpdateProperties"),
       {QStringLiteral("org.bluez.Device1"), properties});
}

QVariantMap BluezBus::deviceProperties(const std::string& address) {
  const QDBusMessage reply =
      call(devicePath(address), QStringLiteral("org.freedesktop.DBus.Properties"),
           QStringLiteral("GetAll"), {QStringLiteral("org.bluez.Device1")});
  // Without arguments the map is empty, and a look-up such as "Paired" then reads as false.
  if (reply.arguments().isEmpty()) return {};
  QVariantMap properties;
  reply.arguments().constFirst().value<QDBusArgument>() >> properties;
  return properties;
}

void BluezBus::removeDevice(const std::string& address) {
  call(QStringLiteral("/org/bluez/hci0"), QStringLiteral("org.bluez.Adapter1"),
       QStringLiteral("RemoveDevice"), {QVariant::fromValue(QDBusObjectPath(devicePath(address)))});
}

void BluezBus::setReachable(const std::string& address, bool reachable) {
  call(QStringLiteral("/"), kStandIn, QStringLiteral("SetReachable"),
       {QString::fromStdString(address), reachable});
}

void BluezBus::forgetDevice(const std::string& address) {
  call(QStringLiteral("/"), kStandIn, QStringLiteral("ForgetDevice"),
       {QString::fromStdString(address)});
}

void BluezBus::setName(const std::string& address, const std::string& name) {
  call(QStringLiteral("/"), kStandIn, QStringLiteral("SetName"),
       {QString::fromStdString(address), QString::fromStdString(name)});
}

void BluezBus::refuseDisconnect(const std::string& address) {
  call(QStringLiteral("/"), kStandIn, QStringLiteral("RefuseDisconnect"),
       {QString::fromStdString(address)});
}

void BluezBus::refuseTrust(const std::string& address) {
  call(QStringLiteral("/"), kStandIn, QStringLiteral("RefuseTrust"),
       {QString::fromStdString(address)});
}

int BluezBus::openLinks(const std::string& address) {
  const QDBusMessage reply = call(QStringLiteral("/"), kStandIn, QStringLiteral("OpenLinks"),
                                  {QString::fromStdString(address)});
  // -1 can never be a count, so a reply without arguments does not pass for "no links".
  return reply.arguments().isEmpty() ? -1 : reply.arguments().constFirst().toInt();
}

bool BluezBus::discovering() {
  const QDBusMessage reply = call(
      QStringLiteral("/org/bluez/hci0"), QStringLiteral("org.freedesktop.DBus.Properties"),
      QStringLiteral("Get"), {QStringLiteral("org.bluez.Adapter1"), QStringLiteral("Discovering")});
  // Get returns a variant, which Qt delivers as a QDBusVariant inside the argument, so the value
  // has to be unwrapped twice.
  return !reply.arguments().isEmpty() &&
         reply.arguments().constFirst().value<QDBusVariant>().variant().toBool();
}

int BluezBus::discoveryRefusals() {
  const QDBusMessage reply =
      call(QStringLiteral("/"), kStandIn, QStringLiteral("DiscoveryRefusals"), {});
  return reply.arguments().isEmpty() ? -1 : reply.arguments().constFirst().toInt();
}

QString BluezBus::agentPath() {
  const QDBusMessage reply = call(QStringLiteral("/"), kStandIn, QStringLiteral("AgentPath"), {});
  return reply.arguments().isEmpty() ? QString() : reply.arguments().constFirst().toString();
}

void BluezBus::requestDisconnection(const std::string& address) {
  call(QStringLiteral("/"), kStandIn, QStringLiteral("DropLink"),
       {QString::fromStdString(address)});
}

void BluezBus::accept() {
  const int fd = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
  if (fd < 0) return;
  auto link = std::make_unique<Link>();
  link->fd = fd;
  // The handlers below keep this plain pointer. It stays valid when links_ grows, because the
  // vector holds owners and not the links themselves, and entries are dropped only in the
  // destructor.
  Link* raw = link.get();
  link->readable = std::make_unique<QSocketNotifier>(fd, QSocketNotifier::Read);
  QObject::connect(
      link->readable.get(), &QSocketNotifier::activated, link->readable.get(), [this, raw] {
        std::uint8_t buffer[4096];
        const ssize_t got = ::recv(raw->fd, buffer, sizeof buffer, MSG_DONTWAIT);
        // The notifier can fire without data to read; the next activation then tries again.
        if (got < 0 && (errno == EAGAIN || errno == EINTR)) return;
        if (got <= 0) {
          // The program closed its end.
          raw->close();
          return;
        }
        std::span<const std::uint8_t> bytes(buffer, static_cast<std::size_t>(got));
        // As long as there is no printer, the bytes still belong to the address line, which may
        // come in several pieces.
        if (raw->printer == nullptr) {
          raw->header.append(reinterpret_cast<const char*>(buffer), static_cast<std::size_t>(got));
          const auto end = raw->header.find('\n');
          if (end == std::string::npos) return;
          raw->address = raw->header.substr(0, end);
          // One read can hold the address line and the first data. For the address, a line end and
          // 0x1B 0x40, rest keeps those two bytes, and they go to the printer once its callbacks
          // are in place. Dropping them would lose the start of the job.
          const std::string rest = raw->header.substr(end + 1);
          raw->printer = std::make_unique<pellora::sim::VirtualClassicPrinter>(
              loop_, behaviours_[raw->address]);
          raw->printer->connect(
              [raw](std::vector<std::uint8_t> reply) {
                // The printer may answer after the link has closed; fd is -1 by then and the reply
                // is dropped.
                if (raw->fd >= 0) writeAll(raw->fd, reply);
              },
              // The printer drops the link: its end of the stream closes.
              [raw] { raw->close(); });
          if (!rest.empty()) {
            raw->printer->fromHost(
                std::span(reinterpret_cast<const std::uint8_t*>(rest.data()), rest.size()));
          }
          return;
        }
        raw->printer->fromHost(bytes);
      });
  links_.push_back(std::move(link));
}

pellora::sim::VirtualClassicPrinter* BluezBus::printer(const std::string& address) {
  // Closed links stay in the list, so after a reconnect several have the same address. Going
  // backwards finds the newest; the result is null until a stream's address line has been read.
  for (auto it = links_.rbegin(); it != links_.rend(); ++it) {
    if ((*it)->address == address && (*it)->printer) return (*it)->printer.get();
  }
  return nullptr;
}

int BluezBus::connections(const std::string& address) const {
  int count = 0;
  for (const auto& link : links_) count += link->address == address ? 1 : 0;
  return count;
}

}  // namespace kelvaro::os::bluez::testing
