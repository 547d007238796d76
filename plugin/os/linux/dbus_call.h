#pragma once

#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusPendingCall>

#include "async/event_loop.h"
#include "async/task.h"

namespace kelvaro::os::bluez {

// Sends a D-Bus method call without blocking and resumes on `loop` (the UI thread's) with the
// reply. An error reply throws OsError (see bluez_errors.h). A timeout of -1 is the bus default.
pellora::Task<QDBusMessage> CallBus(pellora::EventLoop& loop, QDBusConnection bus,
                                    QDBusMessage call, int timeout_ms = -1);

// Waits without blocking, resuming on `loop`, for the reply of a call already sent. An error reply
// throws OsError.
pellora::Task<QDBusMessage> AwaitReply(pellora::EventLoop& loop, QDBusPendingCall pending);

// The same, waiting on the calling thread: for the operations whose contract blocks.
QDBusMessage CallBusBlocking(QDBusConnection bus, const QDBusMessage& call, int timeout_ms = -1);

// A method call to BlueZ.
QDBusMessage BluezCall(const QString& path, const char* interface, const char* method);

}  // namespace kelvaro::os::bluez
