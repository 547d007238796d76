#include "plugin/os/linux/serial_profile.h"

#include <QDBusPendingCall>
#include <QDBusConnectionInterface>
#include <QDBusObjectPath>
#include <QDBusUnixFileDescriptor>
#include <QVariantMap>
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "plugin/os/linux/bluez_errors.h"
#include "plugin/os/linux/bluez_objects.h"
#include "plugin/os/linux/dbus_call.h"

namespace kelvaro::os::bluez {

namespace {

constexpr const char* kProfileInterface = "org.bluez.Profile1";
// BlueZ gives up on a page after about 5 s and on a service search after some more; a connect
// that has not answered after this long will not.
constexpr int kConnectTimeoutMs = 60000;

}  // namespace

SerialProfile::SerialProfile(QDBusConnection bus, std::shared_ptr<pellora::EventLoop> loop, QString uuid,
                             QString path)
    : bus_(std::move(bus)), loop_(std::move(loop)), uuid_(std::move(uuid)), path_(std::move(path)) {}

SerialProfile::~SerialProfile() {
  for (auto& [device, waiting] : handovers_) {
    for (auto& handover : waiting) {
      if (handover->fd >= 0) ::close(handover->fd);
    }
  }
  if (registered_) {
    QDBusMessage call =
        BluezCall(QStringLiteral("/org/bluez"), "org.bluez.ProfileManager1", "UnregisterProfile");
    call << QVariant::fromValue(QDBusObjectPath(path_));
    bus_.asyncCall(call);
  }
  if (exported_) bus_.unregisterObject(path_);
}

pellora::Task<void> SerialProfile::EnsureRegistered() {
  if (registered_) co_return;
  if (!exported_) {
    exported_ = bus_.registerVirtualObject(path_, this);
    if (!exported_) throw OsError(kOtherError, "The serial-port profile could not be exported.");
  }
  QDBusMessage call =
      BluezCall(QStringLiteral("/org/bluez"), "org.bluez.ProfileManager1", "RegisterProfile");
  QVariantMap options;
  options.insert(QStringLiteral("Name"), QStringLiteral("Pellora serial port"));
  options.insert(QStringLiteral("Role"), QStringLiteral("client"));
  options.insert(QStringLiteral("AutoConnect"), false);
  call << QVariant::fromValue(QDBusObjectPath(path_)) << uuid_ << options;
  co_await CallBus(*loop_, bus_, call);
  registered_ = true;
}

pellora::Task<int> SerialProfile::connect(QString device_path) {
  co_await EnsureRegistered();
  auto handover = std::make_shared<Handover>();
  handovers_[device_path].push_back(handover);
  std::exception_ptr failure;
  try {
    QDBusMessage call = BluezCall(device_path, kDeviceInterface, "ConnectProfile");
    call << uuid_;
    co_await CallBus(*loop_, bus_, call, kConnectTimeoutMs);
  } catch (...) {
    failure = std::current_exception();
  }
  auto& waiting = handovers_[device_path];
  waiting.erase(std::remove(waiting.begin(), waiting.end(), handover), waiting.end());
  if (waiting.empty()) handovers_.erase(device_path);
  if (failure) {
    if (handover->fd >= 0) ::close(handover->fd);
    std::rethrow_exception(failure);
  }
  // BlueZ hands the stream over before it answers the connect, so it is here by now.
  if (handover->fd < 0) throw OsError(kNoConnection, kNoConnectionText);
  co_return handover->fd;
}

void SerialProfile::Track(const QString& device_path,
                          std::weak_ptr<std::function<void()>> release) {
  auto& streams = streams_[device_path];
  std::erase_if(streams, [](const auto& stream) { return stream.expired(); });
  streams.push_back(std::move(release));
}

bool SerialProfile::FromBluez(const QDBusMessage& message) {
  const QDBusReply<QString> owner = bus_.interface()->serviceOwner(QLatin1String(kService));
  return owner.isValid() && owner.value() == message.service();
}

bool SerialProfile::handleMessage(const QDBusMessage& message, const QDBusConnection&) {
  if (message.interface() != QLatin1String(kProfileInterface)) return false;
  if (!FromBluez(message)) {
    bus_.send(message.createErrorReply(QStringLiteral("org.bluez.Error.Rejected"),
                                       QStringLiteral("Only BlueZ may call this profile.")));
    return true;
  }
  const QString member = message.member();
  if (member == u"NewConnection") {
    NewConnection(message);
  } else if (member == u"RequestDisconnection") {
    RequestDisconnection(message);
  } else if (member == u"Release") {
    registered_ = false;
    bus_.send(message.createReply());
  } else {
    return false;
  }
  return true;
}

void SerialProfile::NewConnection(const QDBusMessage& message) {
  const QList<QVariant> arguments = message.arguments();
  if (arguments.size() < 2) {
    bus_.send(message.createErrorReply(QStringLiteral("org.bluez.Error.InvalidArguments"),
                                       QStringLiteral("Invalid arguments")));
    return;
  }
  const QString device = arguments.at(0).value<QDBusObjectPath>().path();
  const auto descriptor = arguments.at(1).value<QDBusUnixFileDescriptor>();
  std::shared_ptr<Handover> open;
  if (const auto waiting = handovers_.find(device); waiting != handovers_.end()) {
    for (const auto& handover : waiting->second) {
      if (handover->fd < 0) {
        open = handover;
        break;
      }
    }
  }
  if (open == nullptr || !descriptor.isValid()) {
    // Nobody asked for this stream; BlueZ closes it when we refuse it.
    bus_.send(message.createErrorReply(QStringLiteral("org.bluez.Error.Rejected"),
                                       QStringLiteral("No connection was requested.")));
    return;
  }
  const int fd = ::fcntl(descriptor.fileDescriptor(), F_DUPFD_CLOEXEC, 0);
  if (fd < 0) {
    bus_.send(message.createErrorReply(QStringLiteral("org.bluez.Error.Failed"),
                                       QString::fromLocal8Bit(std::strerror(errno))));
    return;
  }
  open->fd = fd;
  bus_.send(message.createReply());
}

void SerialProfile::RequestDisconnection(const QDBusMessage& message) {
  const QList<QVariant> arguments = message.arguments();
  const QString device = arguments.isEmpty() ? QString()
                                             : arguments.at(0).value<QDBusObjectPath>().path();
  if (const auto found = streams_.find(device); found != streams_.end()) {
    const auto streams = std::exchange(found->second, {});
    streams_.erase(found);
    for (const auto& stream : streams) {
      if (const auto release = stream.lock()) (*release)();
    }
  }
  bus_.send(message.createReply());
}

QString SerialProfile::introspect(const QString&) const {
  return QStringLiteral(
      "<interface name=\"org.bluez.Profile1\">"
      "<method name=\"Release\"/>"
      "<method name=\"NewConnection\"><arg name=\"device\" type=\"o\" direction=\"in\"/>"
      "<arg name=\"fd\" type=\"h\" direction=\"in\"/>"
      "<arg name=\"fd_properties\" type=\"a{sv}\" direction=\"in\"/></method>"
      "<method name=\"RequestDisconnection\"><arg name=\"device\" type=\"o\" "
      "direction=\"in\"/></method>"
      "</interface>");
}

}  // namespace kelvaro::os::bluez
