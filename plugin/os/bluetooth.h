#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "async/task.h"

// The operating system's classic-Bluetooth services as the plug-in uses them: device records,
// RFCOMM service lookup and stream sockets. The plug-in sees only this interface; each platform
// (and the simulation used by tests and the demo) implements it.
//
// Every operation starts on the UI thread (the host's loop) and completes there: a Task returned
// here is awaited on that thread and resumes on it. A failing system call throws OsError.
namespace kelvaro::os {

// A failed operating-system call: the system's 32-bit failure code and its message text. The code
// is an HRESULT; a back-end whose system reports failures otherwise maps them into that form, so
// that the application sees one kind of code everywhere.
class OsError : public std::runtime_error {
 public:
  OsError(std::int32_t code, std::string message);

  std::int32_t code() const { return code_; }
  const std::string& message() const { return message_; }

 private:
  std::int32_t code_;
  std::string message_;
};

// A 48-bit Bluetooth device address; the first field of its text form is the most significant.
using BluetoothAddress = std::uint64_t;

// A service identifier: the first three fields big-endian numbers, the last eight bytes in order.
struct Guid {
  std::uint32_t data1 = 0;
  std::uint16_t data2 = 0;
  std::uint16_t data3 = 0;
  std::array<std::uint8_t, 8> data4{};

  friend bool operator==(const Guid&, const Guid&) = default;
};

// "00001101-0000-1000-8000-00805F9B34FB": upper-case hexadecimal with dashes.
std::string toString(const Guid& guid);

// The Serial Port Profile service, which label printers offer.
inline constexpr Guid kSerialPortService{
    0x00001101, 0x0000, 0x1000, {0x80, 0x00, 0x00, 0x80, 0x5F, 0x9B, 0x34, 0xFB}};

// A classic-Bluetooth device as the system knows it.
struct DeviceRecord {
  // The system's identifier of the device.
  std::string id;
  BluetoothAddress address = 0;
  // The display name; empty when the device has none.
  std::string name;
  bool paired = false;
};

// An RFCOMM service of a device, opened: what a stream socket connects to, named as the socket
// layer names the device and the service.
struct SerialService {
  std::string id;
  std::string hostName;
  std::string serviceName;
};

// The Windows version, as the system reports it.
struct WindowsVersion {
  std::uint32_t major = 0;
  std::uint32_t build = 0;
};

// A connected (or connecting) RFCOMM stream. The plug-in shares one socket between its
// connection table, its read loop and queued writes. Destroying a socket closes it.
class StreamSocket {
 public:
  StreamSocket() = default;
  virtual ~StreamSocket() = default;
  StreamSocket(const StreamSocket&) = delete;
  StreamSocket& operator=(const StreamSocket&) = delete;

  // Connects to `service` with the socket's default protection level.
  virtual pellora::Task<void> connect(const SerialService& service) = 0;

  // Waits until bytes have arrived and takes them, at most `maxBytes`, without waiting to fill
  // them (a partial read). Empty once the peer has closed the stream. Fails with OsError when
  // the link breaks, and with the "operation aborted" error when the socket is closed while the
  // read waits. One read at a time.
  virtual pellora::Task<std::vector<std::uint8_t>> read(std::size_t maxBytes) = 0;

  // Stores `bytes` to the stream: completes once the system has taken all of them. The socket
  // stays usable afterwards. Fails with OsError.
  virtual pellora::Task<void> write(std::vector<std::uint8_t> bytes) = 0;

  // Closes the socket. A waiting read or write fails with "operation aborted"; later ones fail at
  // once. Closing again does nothing. May throw OsError.
  virtual void close() = 0;
};

// The system's classic-Bluetooth services.
class Bluetooth {
 public:
  Bluetooth() = default;
  virtual ~Bluetooth() = default;
  Bluetooth(const Bluetooth&) = delete;
  Bluetooth& operator=(const Bluetooth&) = delete;

  // The device with this address, or none when the system knows no such device.
  virtual pellora::Task<std::optional<DeviceRecord>> deviceFromAddress(
      BluetoothAddress address) = 0;

  // The ids of the device's RFCOMM services with identifier `service` (none: an empty list).
  virtual pellora::Task<std::vector<std::string>> findSerialServices(const DeviceRecord& device,
                                                                     const Guid& service) = 0;

  // Opens a service that findSerialServices listed; none when it cannot be accessed.
  virtual pellora::Task<std::optional<SerialService>> openSerialService(const std::string& id) = 0;

  // A new, unconnected stream socket.
  virtual std::shared_ptr<StreamSocket> createStreamSocket() = 0;

  // The Windows version the system reports; none on other systems, or when it cannot be read.
  virtual std::optional<WindowsVersion> windowsVersion() const = 0;
};

// Failure codes and texts the back-ends share, as the system reports them.
namespace failure {

inline constexpr std::int32_t hresult(std::uint32_t code) {
  return static_cast<std::int32_t>(code);
}

// A read or write ended because the socket was closed.
inline constexpr std::int32_t kOperationAborted = hresult(0x800703E3);
inline constexpr const char* kOperationAbortedText =
    "The I/O operation has been aborted because of either a thread exit or an application "
    "request.";
// An operation on a socket that is closed already.
inline constexpr std::int32_t kClosed = hresult(0x80000013);
inline constexpr const char* kClosedText = "The object has been closed.";
// The peer reset the link.
inline constexpr std::int32_t kConnectionReset = hresult(0x80072746);
inline constexpr const char* kConnectionResetText =
    "An existing connection was forcibly closed by the remote host.";
// Writing to a link the peer has closed.
inline constexpr std::int32_t kConnectionAborted = hresult(0x80072745);
inline constexpr const char* kConnectionAbortedText =
    "An established connection was aborted by the software in your host machine.";
// The device did not answer a connect.
inline constexpr std::int32_t kTimedOut = hresult(0x8007274C);
inline constexpr const char* kTimedOutText =
    "A connection attempt failed because the connected party did not properly respond after a "
    "period of time, or established connection failed because connected host has failed to "
    "respond.";
// A service this build does not have.
inline constexpr std::int32_t kNotImplemented = hresult(0x80004001);

}  // namespace failure

}  // namespace kelvaro::os
