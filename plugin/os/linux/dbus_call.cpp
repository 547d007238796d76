/*
 * Sends D-Bus calls, either awaited on an event loop or blocking, and turns a missing connection
 * or an error reply into a thrown OsError.
 */
#include "plugin/os/linux/dbus_call.h"

#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <utility>

#include "async/completer.h"
#include "plugin/os/linux/bluez_errors.h"
#include "plugin/os/linux/bluez_objects.h"

namespace kelvaro::os::bluez {

namespace {

QDBusMessage Checked(const QDBusMessage& reply) {
  if (reply.type() == QDBusMessage::ErrorMessage) {
    throw DbusFailure(reply.errorName(), reply.errorMessage());
  }
  return reply;
}

}  // namespace

pellora::Task<QDBusMessage> CallBus(pellora::EventLoop& loop, QDBusConnection bus,
                                    QDBusMessage call, int timeout_ms) {
  if (!bus.isConnected()) throw DbusFailure(bus.lastError());
  auto reply = AwaitReply(loop, bus.asyncCall(call, timeout_ms));
  co_return co_await std::move(reply);
}

pellora::Task<QDBusMessage> AwaitReply(pellora::EventLoop& loop, QDBusPendingCall pending) {
  pellora::Completer<QDBusMessage> done(loop);
  auto* watcher = new QDBusPendingCallWatcher(pending);
  QObject::connect(watcher, &QDBusPendingCallWatcher::finished, watcher, [done, watcher]() mutable {
    done.complete(watcher->reply());
    // The watcher is still emitting `finished` here, so it is deleted on a later turn of the event
    // loop rather than at once.
    watcher->deleteLater();
  });
  // The reply is checked after the wait, so an error is thrown inside the coroutine and not in the
  // slot, through which Qt cannot pass exceptions.
  co_return Checked(co_await done);
}

QDBusMessage CallBusBlocking(QDBusConnection bus, const QDBusMessage& call, int timeout_ms) {
  if (!bus.isConnected()) throw DbusFailure(bus.lastError());
  // QDBus::Block runs no event loop while waiting, so the calling thread handles no other events
  // until the reply or the timeout.
  return Checked(bus.call(call, QDBus::Block, timeout_ms));
}

QDBusMessage BluezCall(const QString& path, const char* interface, const char* method) {
  return QDBusMessage::createMethodCall(QLatin1String(kService), path, QLatin1String(interface),
                                        QLatin1String(method));
}

}  // namespace kelvaro::os::bluez
