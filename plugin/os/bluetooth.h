#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "async/task.h"

// The operating system's classic-Bluetooth services as the plug-in uses them: device records,
// device discovery, pairing, the system's device picker, RFCOMM service lookup and stream sockets.
// The plug-in sees only this interface; each platform (and the simulation used by tests and the
// demo) implements it.
//
// Every operation starts on the UI thread (the host's loop) and completes there: a Task returned
// here is awaited on that thread and resumes on it. A failing system call throws OsError. The only
// calls that come from other threads are the ones a contract below says so: device watcher
// events and pairing requests arrive on the system's worker threads.
//
// Device ids are association-endpoint ids on every system:
// "Bluetooth#Bluetooth{local radio address}-{device address}" for classic devices and
// "BluetoothLE#BluetoothLE{local}-{device}" for Low Energy ones, the addresses in the form
// "AA:BB:CC:DD:EE:FF". The text after the last dash of an id is thus the device's address.
namespace kelvaro::os {

// A failed operating-system call: the system's 32-bit failure code and its message text. The code
// is an HRESULT; a back-end whose system reports failures otherwise maps them into that form, so
// that the application sees one kind of code everywhere.
class OsError : public std::runtime_error {
 public:
  OsError(std::int32_t code, std::string message);

  std::int32_t Code() const { return code_; }
  const std::string& Message() const { return message_; }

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
std::string ToString(const Guid& guid);

// The Serial Port Profile service, which label printers offer.
inline constexpr Guid kSerialPortService{
    0x00001101, 0x0000, 0x1000, {0x80, 0x00, 0x00, 0x80, 0x5F, 0x9B, 0x34, 0xFB}};

// How well a link must be protected; the values are those of the Windows enumeration.
enum class ProtectionLevel {
  defaultLevel = 0,
  none = 1,
  encryption = 2,
  encryptionAndAuthentication = 3,
};

// A classic-Bluetooth device as the system knows it, with its pairing information.
struct DeviceRecord {
  // The system's identifier of the device (an association-endpoint id).
  std::string id;
  BluetoothAddress address = 0;
  // The display name; empty when the device has none.
  std::string name;
  bool paired = false;
  // Whether the system could pair the device now, and the protection its pairing would give.
  bool can_pair = false;
  ProtectionLevel protection_level = ProtectionLevel::none;
};

// The optional properties a discovered device carries; absent ones the system did not report.
struct DeviceProperties {
  // "System.Devices.Aep.DeviceAddress": the address text.
  std::optional<std::string> device_address;
  // "System.Devices.Aep.IsPaired".
  std::optional<bool> is_paired;
  // "System.Devices.Aep.SignalStrength", in dBm.
  std::optional<std::int64_t> signal_strength;
};

// A device as discovery and the paired-device list report it: its association-endpoint id, its
// display name, whether its pairing information says it is paired, and its properties.
struct DeviceInformation {
  std::string id;
  std::string name;
  bool paired = false;
  DeviceProperties properties;
};

// A change of a discovered device: the properties present, and the display name when it changed,
// replace those of the record.
struct DeviceInformationUpdate {
  std::string id;
  DeviceProperties properties;
  std::optional<std::string> name;
};

// Applies `update` to `record` (whose id it names).
void ApplyUpdate(DeviceInformation& record, const DeviceInformationUpdate& update);

// The states of a device watcher; the values are those of the Windows enumeration.
enum class DeviceWatcherStatus {
  created = 0,
  started = 1,
  enumerationCompleted = 2,
  stopping = 3,
  stopped = 4,
  aborted = 5,
};

// Which devices a watcher reports.
enum class DeviceSelector {
  // Classic and Low Energy devices, paired and unpaired.
  allBluetooth,
  // Classic devices that are not paired: what a device picker offers.
  unpairedClassic,
};

// The functions a watcher calls, each on a system worker thread, one event at a time and in the
// order the system saw them. Any may be empty.
struct DeviceWatcherHandlers {
  std::function<void(const DeviceInformation& device)> added;
  std::function<void(const DeviceInformationUpdate& update)> updated;
  std::function<void(const DeviceInformationUpdate& update)> removed;
  // One enumeration pass is complete: every device present was reported. The watcher stays in
  // state enumerationCompleted and goes on reporting changes.
  std::function<void()> enumeration_completed;
  // The watcher has stopped after Stop() (state stopped) or on a failure (state aborted).
  std::function<void()> stopped;
};

// A device watcher: reports devices as the system finds, changes and loses them. Made in state
// created; Start() begins a pass that reports every present device (added), then
// enumerationCompleted, then further changes until Stop(). Destroying it stops its events.
class DeviceWatcher {
 public:
  DeviceWatcher() = default;
  virtual ~DeviceWatcher() = default;
  DeviceWatcher(const DeviceWatcher&) = delete;
  DeviceWatcher& operator=(const DeviceWatcher&) = delete;

  // The current state. Any thread.
  virtual DeviceWatcherStatus Status() const = 0;
  // Starts the watcher. Only in states created, stopped and aborted; otherwise it throws OsError
  // ("A method was called at an unexpected time."). UI thread.
  virtual void Start() = 0;
  // Stops the watcher: the state becomes stopping, and the stopped event follows on a worker
  // thread. Only in states started and enumerationCompleted; otherwise it throws OsError. UI
  // thread.
  virtual void Stop() = 0;
  // Removes the handlers: once this returns, no handler runs or will run again (a handler that is
  // running is waited for, so do not call this from inside a handler). Any thread.
  virtual void RemoveHandlers() = 0;
};

// The ways a device can take part in pairing; a pairing offers a combination of them.
enum PairingKind : unsigned {
  kConfirmOnly = 1,
  kDisplayPin = 2,
  kProvidePin = 4,
  kConfirmPinMatch = 8,
};

// The outcome of a pairing, with the values of the Windows enumeration. A system may report a
// value this list does not name; it is kept as it is (PairingStatusName calls it unknown).
enum class PairingResultStatus : int {
  paired = 0,
  notReadyToPair = 1,
  notPaired = 2,
  alreadyPaired = 3,
  connectionRejected = 4,
  tooManyConnections = 5,
  hardwareFailure = 6,
  authenticationTimeout = 7,
  authenticationNotAllowed = 8,
  authenticationFailure = 9,
  noSupportedProfiles = 10,
  protectionLevelCouldNotBeMet = 11,
  accessDenied = 12,
  invalidCeremonyData = 13,
  pairingCanceled = 14,
  operationAlreadyInProgress = 15,
  requiredHandlerNotRegistered = 16,
  rejectedByHandler = 17,
  remoteDeviceHasAssociation = 18,
  failed = 19,
};
// The log name of a status: "Paired", ..., "Failed" (each the enumerator's name with a capital
// first letter), and "UnknownStatus" for any other value.
const char* PairingStatusName(PairingResultStatus status);

// The outcome of an unpairing, with the values of the Windows enumeration; a value this list does
// not name is kept as it is.
enum class UnpairingResultStatus : int {
  unpaired = 0,
  alreadyUnpaired = 1,
  operationAlreadyInProgress = 2,
  accessDenied = 3,
  failed = 4,
};

// A request of the system during a custom pairing: the device wants the user to confirm, to see
// or compare a PIN (Pin() gives it), or to type the PIN it shows (kind kProvidePin). The pairing
// waits until the request is answered with accept; a request released by every holder without an
// answer ends the pairing with rejectedByHandler. Any thread; answering twice does nothing.
class PairingRequest {
 public:
  PairingRequest() = default;
  virtual ~PairingRequest() = default;
  PairingRequest(const PairingRequest&) = delete;
  PairingRequest& operator=(const PairingRequest&) = delete;

  virtual PairingKind Kind() const = 0;
  // The PIN the device shows or wants confirmed; empty when there is none.
  virtual std::string Pin() const = 0;
  virtual void Accept() = 0;
  virtual void AcceptWithPin(const std::string& pin) = 0;
};

// Called on a system worker thread for each request of a custom pairing, only while that pairing
// runs. It should return soon: it may keep the request and answer it later from any thread.
using PairingRequestedHandler = std::function<void(std::shared_ptr<PairingRequest> request)>;

// Where a device picker appears, in screen pixels.
struct PickerRect {
  int x = 0;
  int y = 0;
  int width = 0;
  int height = 0;
};

// An RFCOMM service of a device, opened: what a stream socket connects to, named as the socket
// layer names the device and the service.
struct SerialService {
  std::string id;
  std::string host_name;
  std::string service_name;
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
  virtual pellora::Task<void> Connect(const SerialService& service) = 0;

  // Waits until bytes have arrived and takes them, at most `maxBytes`, without waiting to fill
  // them (a partial read). Empty once the peer has closed the stream. Fails with OsError when
  // the link breaks, and with the "operation aborted" error when the socket is closed while the
  // read waits. One read at a time.
  virtual pellora::Task<std::vector<std::uint8_t>> Read(std::size_t max_bytes) = 0;

  // Stores `bytes` to the stream: completes once the system has taken all of them. The socket
  // stays usable afterwards. Fails with OsError.
  virtual pellora::Task<void> Write(std::vector<std::uint8_t> bytes) = 0;

  // Closes the socket. A waiting read or write fails with "operation aborted"; later ones fail at
  // once. Closing again does nothing. May throw OsError.
  virtual void Close() = 0;
};

// The system's classic-Bluetooth services.
class Bluetooth {
 public:
  Bluetooth() = default;
  virtual ~Bluetooth() = default;
  Bluetooth(const Bluetooth&) = delete;
  Bluetooth& operator=(const Bluetooth&) = delete;

  // The device with this address, or none when the system knows no such device.
  virtual pellora::Task<std::optional<DeviceRecord>> DeviceFromAddress(
      BluetoothAddress address) = 0;

  // The ids of the device's RFCOMM services with identifier `service` (none: an empty list).
  virtual pellora::Task<std::vector<std::string>> FindSerialServices(const DeviceRecord& device,
                                                                     const Guid& service) = 0;

  // Opens a service that FindSerialServices listed; none when it cannot be accessed.
  virtual pellora::Task<std::optional<SerialService>> OpenSerialService(const std::string& id) = 0;

  // A new, unconnected stream socket.
  virtual std::shared_ptr<StreamSocket> CreateStreamSocket() = 0;

  // The Windows version the system reports; none on other systems, or when it cannot be read.
  virtual std::optional<WindowsVersion> GetWindowsVersion() const = 0;

  // A new watcher, in state created, over the devices `selector` names; it calls `handlers` on
  // worker threads once started. UI thread.
  virtual std::shared_ptr<DeviceWatcher> CreateDeviceWatcher(DeviceSelector selector,
                                                             DeviceWatcherHandlers handlers) = 0;

  // The paired classic devices, in the system's order. Blocks the calling (UI) thread until the
  // system answers.
  virtual std::vector<DeviceInformation> PairedClassicDevices() = 0;

  // Pairs the device through the system's own pairing interface (which asks the user whatever
  // the device needs) and answers the outcome.
  virtual pellora::Task<PairingResultStatus> PairWithSystemUi(const DeviceRecord& device) = 0;

  // Pairs the device with the ceremony the caller conducts: the system offers `kinds` (a
  // combination of PairingKind) and calls `onRequest` for each request; the link must reach at
  // least `minimum` protection. Completes with the outcome once no further request can come.
  virtual pellora::Task<PairingResultStatus> PairCustom(const DeviceRecord& device, unsigned kinds,
                                                        ProtectionLevel minimum,
                                                        PairingRequestedHandler on_request) = 0;

  // Removes the device's pairing and answers the outcome.
  virtual pellora::Task<UnpairingResultStatus> Unpair(const DeviceRecord& device) = 0;

  // Whether the system has a device picker of its own. Without one, the plug-in shows its own
  // window over a watcher of unpaired classic devices.
  virtual bool HasDevicePicker() const = 0;
  // Shows the system's device picker at `where`, offering unpaired classic devices, and answers
  // the device the user chose, or none when the user dismissed it. Only when HasDevicePicker().
  virtual pellora::Task<std::optional<DeviceInformation>> PickSingleDevice(PickerRect where) = 0;
};

// The association-endpoint id of a device: "Bluetooth#Bluetooth{local}-{device}", or with
// "BluetoothLE" for a Low Energy one.
std::string AssociationEndpointId(BluetoothAddress local, BluetoothAddress device,
                                  bool low_energy = false);

// "AA:BB:CC:DD:EE:FF", the first field the most significant byte.
std::string AddressText(BluetoothAddress address);

// Failure codes and texts the back-ends share, as the system reports them.
namespace failure {

inline constexpr std::int32_t Hresult(std::uint32_t code) {
  return static_cast<std::int32_t>(code);
}

// A read or write ended because the socket was closed.
inline constexpr std::int32_t kOperationAborted = Hresult(0x800703E3);
inline constexpr const char* kOperationAbortedText =
    "The I/O operation has been aborted because of either a thread exit or an application "
    "request.";
// An operation on a socket that is closed already.
inline constexpr std::int32_t kClosed = Hresult(0x80000013);
inline constexpr const char* kClosedText = "The object has been closed.";
// The peer reset the link.
inline constexpr std::int32_t kConnectionReset = Hresult(0x80072746);
inline constexpr const char* kConnectionResetText =
    "An existing connection was forcibly closed by the remote host.";
// Writing to a link the peer has closed.
inline constexpr std::int32_t kConnectionAborted = Hresult(0x80072745);
inline constexpr const char* kConnectionAbortedText =
    "An established connection was aborted by the software in your host machine.";
// The device did not answer a connect.
inline constexpr std::int32_t kTimedOut = Hresult(0x8007274C);
inline constexpr const char* kTimedOutText =
    "A connection attempt failed because the connected party did not properly respond after a "
    "period of time, or established connection failed because connected host has failed to "
    "respond.";
// A service this build does not have.
inline constexpr std::int32_t kNotImplemented = Hresult(0x80004001);
// A call the object cannot take in its present state.
inline constexpr std::int32_t kIllegalMethodCall = Hresult(0x8000000E);
inline constexpr const char* kIllegalMethodCallText = "A method was called at an unexpected time.";

}  // namespace failure

}  // namespace kelvaro::os
