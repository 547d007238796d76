#pragma once

#include <QString>
#include <cstdint>
#include <string>

#include "plugin/os/bluetooth.h"

class QDBusError;

// The failure codes of the BlueZ back-end. A failing socket call carries its errno value
// (1 to 4095) and the C library's text for it. A failing D-Bus call carries one code of the table
// below, chosen by the error name BlueZ (or the bus) answered, and the text BlueZ sent. Three
// conditions the back-end detects itself carry texts of its own: no Bluetooth service on the bus,
// no adapter, and an adapter that is switched off.
namespace kelvaro::os::bluez {

inline constexpr std::int32_t kNoService = 4101;         // bluetoothd is not on the bus
inline constexpr std::int32_t kNoAdapter = 4102;         // no Bluetooth adapter
inline constexpr std::int32_t kAdapterOff = 4103;        // the adapter is switched off
inline constexpr std::int32_t kNotReady = 4104;          // org.bluez.Error.NotReady
inline constexpr std::int32_t kFailed = 4105;            // org.bluez.Error.Failed
inline constexpr std::int32_t kInProgress = 4106;        // org.bluez.Error.InProgress
inline constexpr std::int32_t kAlreadyExists = 4107;     // org.bluez.Error.AlreadyExists
inline constexpr std::int32_t kDoesNotExist = 4108;      // org.bluez.Error.DoesNotExist
inline constexpr std::int32_t kNotAvailable = 4109;      // org.bluez.Error.NotAvailable
inline constexpr std::int32_t kNotSupported = 4110;      // org.bluez.Error.NotSupported
inline constexpr std::int32_t kInvalidArguments = 4111;  // org.bluez.Error.InvalidArguments
inline constexpr std::int32_t kNotAuthorized = 4112;     // org.bluez.Error.NotAuthorized,
                                                         // org.freedesktop.DBus.Error.AccessDenied
inline constexpr std::int32_t kAuthenticationFailed = 4113;     // …AuthenticationFailed
inline constexpr std::int32_t kAuthenticationCanceled = 4114;   // …AuthenticationCanceled
inline constexpr std::int32_t kAuthenticationRejected = 4115;   // …AuthenticationRejected
inline constexpr std::int32_t kAuthenticationTimeout = 4116;    // …AuthenticationTimeout
inline constexpr std::int32_t kConnectionAttemptFailed = 4117;  // …ConnectionAttemptFailed
inline constexpr std::int32_t kNoReply = 4118;           // the call timed out (NoReply, Timeout)
inline constexpr std::int32_t kNotConnected = 4119;      // org.bluez.Error.NotConnected
inline constexpr std::int32_t kAlreadyConnected = 4120;  // org.bluez.Error.AlreadyConnected
inline constexpr std::int32_t kNoConnection = 4121;      // a connect that handed over no stream
inline constexpr std::int32_t kOtherError = 4199;        // any other error name

inline constexpr const char* kNoServiceText =
    "The Bluetooth service is not running (bluetoothd is not on the system bus).";
inline constexpr const char* kNoAdapterText = "No Bluetooth adapter was found.";
inline constexpr const char* kAdapterOffText = "Bluetooth is switched off.";
inline constexpr const char* kNoConnectionText =
    "The printer’s serial port accepted the connection but handed over no stream.";

// The code of a D-Bus error name, as the table above gives it.
std::int32_t CodeOfErrorName(const QString& name);

// The failure of a D-Bus call: the table's code, and BlueZ's text (or the bus's).
OsError DbusFailure(const QDBusError& error);
OsError DbusFailure(const QString& name, const QString& message);

// The failure of a socket call: errno and its text.
OsError SocketFailure(int error);

}  // namespace kelvaro::os::bluez
