/*
 * Turns D-Bus and socket errors into OsError values with a numeric code and a readable text. D-Bus
 * errors are mapped by name through one table, while socket errors keep their errno as the code.
 */
#include "plugin/os/linux/bluez_errors.h"

#include <QDBusError>
#include <cstring>
#include <unordered_map>

namespace kelvaro::os::bluez {

std::int32_t CodeOfErrorName(const QString& name) {
  // Built once, on the first call. Several names may share a code where callers need not tell them
  // apart: NotAuthorized, NotPermitted and the bus's own AccessDenied all become kNotAuthorized.
  static const std::unordered_map<std::string, std::int32_t> table = {
      {"org.freedesktop.DBus.Error.ServiceUnknown", kNoService},
      {"org.freedesktop.DBus.Error.NameHasNoOwner", kNoService},
      {"org.freedesktop.DBus.Error.NoReply", kNoReply},
      {"org.freedesktop.DBus.Error.Timeout", kNoReply},
      {"org.freedesktop.DBus.Error.TimedOut", kNoReply},
      {"org.freedesktop.DBus.Error.AccessDenied", kNotAuthorized},
      {"org.freedesktop.DBus.Error.UnknownObject", kDoesNotExist},
      {"org.bluez.Error.NotReady", kNotReady},
      {"org.bluez.Error.Failed", kFailed},
      {"org.bluez.Error.InProgress", kInProgress},
      {"org.bluez.Error.AlreadyExists", kAlreadyExists},
      {"org.bluez.Error.DoesNotExist", kDoesNotExist},
      {"org.bluez.Error.NotAvailable", kNotAvailable},
      {"org.bluez.Error.NotSupported", kNotSupported},
      {"org.bluez.Error.InvalidArguments", kInvalidArguments},
      {"org.bluez.Error.NotAuthorized", kNotAuthorized},
      {"org.bluez.Error.NotPermitted", kNotAuthorized},
      {"org.bluez.Error.AuthenticationFailed", kAuthenticationFailed},
      {"org.bluez.Error.AuthenticationCanceled", kAuthenticationCanceled},
      {"org.bluez.Error.AuthenticationRejected", kAuthenticationRejected},
      {"org.bluez.Error.AuthenticationTimeout", kAuthenticationTimeout},
      {"org.bluez.Error.ConnectionAttemptFailed", kConnectionAttemptFailed},
      {"org.bluez.Error.NotConnected", kNotConnected},
      {"org.bluez.Error.AlreadyConnected", kAlreadyConnected},
  };
  // An unlisted or empty name is not an error here; it yields kOtherError.
  const auto found = table.find(name.toStdString());
  return found == table.end() ? kOtherError : found->second;
}

OsError DbusFailure(const QString& name, const QString& message) {
  const std::int32_t code = CodeOfErrorName(name);
  // A missing service gets our fixed text in place of the bus's message, so it reads the same
  // whichever error name reported it.
  if (code == kNoService) return OsError(code, kNoServiceText);
  // BlueZ's texts are terse ("Resource Not Ready"); an empty one is replaced by the error name.
  return OsError(code, (message.isEmpty() ? name : message).toStdString());
}

OsError DbusFailure(const QDBusError& error) {
  // Tested by type because the table has no entry for a lost connection, which would otherwise
  // come out as kOtherError. Callers thus see it as a missing service.
  if (error.type() == QDBusError::Disconnected) return OsError(kNoService, kNoServiceText);
  return DbusFailure(error.name(), error.message());
}

// Expects an errno value, which the caller must save before another call can overwrite it.
OsError SocketFailure(int error) {
  return OsError(error, std::strerror(error));
}

}  // namespace kelvaro::os::bluez
