#include "plugin/os/linux/dbus_call.h"

#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>

#include "async/completer.h"
#include "plugin/os/linux/bluez_errors.h"
#include "plugin/os/linux/bluez_objects.h"

namespace kelvaro::os::bluez {

namespace {

QDBusMessage checked(const QDBusMessage& reply) {
  if (reply.type() == QDBusMessage::ErrorMessage) {
    throw dbusFailure(reply.errorName(), reply.errorMessage());
  }
  return reply;
}

}  // namespace

pellora::Task<QDBusMessage> callBus(pellora::EventLoop& loop, QDBusConnection bus,
                                    QDBusMessage call, int timeoutMs) {
  if (!bus.isConnected()) throw dbusFailure(bus.lastError());
  pellora::Completer<QDBusMessage> done(loop);
  auto* watcher = new QDBusPendingCallWatcher(bus.asyncCall(call, timeoutMs));
  QObject::connect(watcher, &QDBusPendingCallWatcher::finished, watcher,
                   [done, watcher]() mutable {
                     done.complete(watcher->reply());
                     watcher->deleteLater();
                   });
  co_return checked(co_await done);
}

QDBusMessage callBusBlocking(QDBusConnection bus, const QDBusMessage& call, int timeoutMs) {
  if (!bus.isConnected()) throw dbusFailure(bus.lastError());
  return checked(bus.call(call, QDBus::Block, timeoutMs));
}

QDBusMessage bluezCall(const QString& path, const char* interface, const char* method) {
  return QDBusMessage::createMethodCall(QLatin1String(kService), path, QLatin1String(interface),
                                        QLatin1String(method));
}

}  // namespace kelvaro::os::bluez
