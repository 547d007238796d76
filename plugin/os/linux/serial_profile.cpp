/*
 * Obtains serial-port streams from BlueZ by acting as a client profile on the bus. connect
 * registers the profile if needed, waits out any disconnect under way and calls ConnectProfile;
 * BlueZ delivers the descriptor in a separate NewConnection call, and a Handover in handovers_
 * joins the two. Streams in use are tracked by weak release callbacks in streams_, so that
 * DisconnectProfile is sent only when no live stream to the device is left. disconnecting_ marks
 * devices whose disconnect has not been answered and holds the connects waiting for that.
 */
#include "plugin/os/linux/serial_profile.h"

#include <fcntl.h>
#include <unistd.h>

#include <QDBusConnectionInterface>
#include <QDBusObjectPath>
#include <QDBusPendingCall>
#include <QDBusPendingCallWatcher>
#include <QDBusUnixFileDescriptor>
#include <QPointer>
#include <QVariantMap>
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

SerialProfile::SerialProfile(QDBusConnection bus, std::shared_ptr<pellora::EventLoop> loop,
                             QString uuid, QString path)
    : bus_(std::move(bus)),
      loop_(std::move(loop)),
      uuid_(std::move(uuid)),
      path_(std::move(path)) {}

SerialProfile::~SerialProfile() {
  // A descriptor still in a handover has not been passed on to a caller, so it is closed here.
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
  // The object is exported before BlueZ learns its path, so that it can be called as soon as it is
  // registered. The two flags are separate because Release ends the registration but leaves the
  // export: the next connect then only registers again.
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

// The path is taken by value: this coroutine's frame keeps it alive while the inner coroutines,
// which take it by reference, are suspended.
pellora::Task<int> SerialProfile::connect(QString device_path) {
  co_await EnsureRegistered();
  co_await WaitForDisconnect(device_path);
  const int fd = co_await ConnectOnce(device_path);
  if (fd >= 0) co_return fd;
  // BlueZ still held a link of its own to the device (one we never asked it to end): when no
  // stream of ours uses it, it is ended and the device connected afresh, once.
  if (HasStreams(device_path)) throw OsError(kNoConnection, kNoConnectionText);
  co_await DisconnectAndWait(device_path);
  const int again = co_await ConnectOnce(device_path);
  if (again < 0) throw OsError(kNoConnection, kNoConnectionText);
  co_return again;
}

// One ConnectProfile: the descriptor handed over, or -1 when BlueZ answered without one.
pellora::Task<int> SerialProfile::ConnectOnce(const QString& device_path) {
  auto handover = std::make_shared<Handover>();
  // Queued before the call is sent, because NewConnection arrives while the call is still
  // unanswered and is refused if it finds no open handover.
  handovers_[device_path].push_back(handover);
  std::exception_ptr failure;
  try {
    QDBusMessage call = BluezCall(device_path, kDeviceInterface, "ConnectProfile");
    call << uuid_;
    co_await CallBus(*loop_, bus_, call, kConnectTimeoutMs);
  } catch (...) {
    // Kept for later so that success and failure both take the handover out of the queue. After a
    // timeout this means that a late stream finds nobody waiting and is refused.
    failure = std::current_exception();
  }
  // Looked up afresh, since other connects may have changed the map during the wait. Only this
  // call's handover is removed; those of parallel connects to the same device stay.
  auto& waiting = handovers_[device_path];
  waiting.erase(std::remove(waiting.begin(), waiting.end(), handover), waiting.end());
  if (waiting.empty()) handovers_.erase(device_path);
  if (failure) {
    // BlueZ may hand over a stream and still answer with an error; nobody will receive that
    // descriptor, so it is closed.
    if (handover->fd >= 0) ::close(handover->fd);
    std::rethrow_exception(failure);
  }
  // BlueZ hands the stream over before it answers the connect, so it is here by now.
  co_return handover->fd;
}

pellora::Task<void> SerialProfile::WaitForDisconnect(const QString& device_path) {
  // A loop, because another disconnect of the same device may have begun before this coroutine
  // resumes. The completer in the list and the local one stand for the same wait.
  while (disconnecting_.contains(device_path)) {
    pellora::Completer<void> done(*loop_);
    disconnecting_[device_path].push_back(done);
    co_await done;
  }
}

pellora::Task<void> SerialProfile::DisconnectAndWait(const QString& device_path) {
  Disconnect(device_path);
  co_await WaitForDisconnect(device_path);
}

void SerialProfile::Disconnect(const QString& device_path) {
  if (disconnecting_.contains(device_path)) return;
  // Creates an empty entry, which by itself marks the disconnect as under way: a second Disconnect
  // returns early, and connects add themselves to its list.
  disconnecting_[device_path];
  QDBusMessage call = BluezCall(device_path, kDeviceInterface, "DisconnectProfile");
  call << uuid_;
  auto* pending = new QDBusPendingCallWatcher(bus_.asyncCall(call, kConnectTimeoutMs));
  QPointer<SerialProfile> self(this);
  QObject::connect(pending, &QDBusPendingCallWatcher::finished, pending,
                   [self, pending, device_path] {
                     pending->deleteLater();
                     // Any answer will do: NotConnected means the link had ended already.
                     if (self == nullptr) return;
                     const auto found = self->disconnecting_.find(device_path);
                     if (found == self->disconnecting_.end()) return;
                     // The list is moved out and the entry erased before anyone is woken, so that
                     // a resumed WaitForDisconnect finds the device free and leaves its loop.
                     auto waiting = std::move(found->second);
                     self->disconnecting_.erase(found);
                     for (auto& done : waiting) done.complete();
                   });
}

// Also tidies up: entries whose socket has gone are dropped, and the device with them when none is
// left.
bool SerialProfile::HasStreams(const QString& device_path) {
  const auto found = streams_.find(device_path);
  if (found == streams_.end()) return false;
  std::erase_if(found->second, [](const auto& stream) { return stream.expired(); });
  if (!found->second.empty()) return true;
  streams_.erase(found);
  return false;
}

// For a stream that was handed over but never tracked. The link is ended only if no tracked stream
// to the device is using it.
void SerialProfile::Abandon(const QString& device_path) {
  if (!HasStreams(device_path)) Disconnect(device_path);
}

void SerialProfile::LetGo(const QString& device_path,
                          const std::shared_ptr<std::function<void()>>& release) {
  const auto found = streams_.find(device_path);
  // No entry is left after RequestDisconnection, where BlueZ itself is ending the link, so no
  // disconnect is sent.
  if (found == streams_.end()) return;
  auto& streams = found->second;
  const auto before = streams.size();
  // Removes this stream along with expired ones. With two live streams to a device, letting go of
  // the first leaves one and the link stays; letting go of the second empties the list, erases the
  // entry and sends the disconnect.
  std::erase_if(streams, [&](const auto& stream) {
    const auto held = stream.lock();
    return held == nullptr || held == release;
  });
  const bool was_tracked = streams.size() < before;
  if (streams.empty()) streams_.erase(found);
  if (was_tracked && !HasStreams(device_path)) Disconnect(device_path);
}

void SerialProfile::Track(const QString& device_path,
                          std::weak_ptr<std::function<void()>> release) {
  auto& streams = streams_[device_path];
  std::erase_if(streams, [](const auto& stream) { return stream.expired(); });
  streams.push_back(std::move(release));
}

// Compares the sender's unique bus name with the current owner of the BlueZ service name; if the
// owner cannot be found, the call is refused.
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
    // BlueZ has dropped the profile, so the next connect must register it again and the destructor
    // has nothing to unregister.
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
      // A negative fd marks a handover not yet filled. The first such one takes the stream, so two
      // connects to one device are served in the order they asked, and a stream is not written
      // over one already delivered.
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
  // The descriptor in the message is closed along with its QDBusUnixFileDescriptor, so the
  // handover needs a duplicate of its own. F_DUPFD_CLOEXEC keeps that duplicate out of programs
  // this process starts.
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
  const QString device =
      arguments.isEmpty() ? QString() : arguments.at(0).value<QDBusObjectPath>().path();
  if (const auto found = streams_.find(device); found != streams_.end()) {
    // The list is taken out and the entry erased before any callback runs: a callback wakes
    // readers and writers, and a socket closed as a result comes back through LetGo, which must
    // neither change the list being walked nor ask for another disconnect.
    const auto streams = std::exchange(found->second, {});
    streams_.erase(found);
    for (const auto& stream : streams) {
      if (const auto release = stream.lock()) (*release)();
    }
  }
  bus_.send(message.createReply());
}

// Has to agree with what handleMessage accepts and NewConnection unpacks: an object path (o), then
// a Unix descriptor (h), then the properties, which are not read.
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
