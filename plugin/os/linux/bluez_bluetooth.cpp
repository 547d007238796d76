/*
 * Carries out device lookup, pairing, unpairing and serial access through BlueZ's D-Bus objects.
 * No copy of the object tree is kept: lookups, pairings and unpairings read it afresh with
 * GetManagedObjects. DeviceFromAddress may run a short discovery through Seek, while
 * FindSerialServices, Pair and Unpair use LookUp alone and take a device BlueZ does not hold as
 * absent. Coroutines given a device record by reference copy what they need from it before their
 * first co_await, so the caller's record is not read after a suspension.
 */
#include "plugin/os/linux/bluez_bluetooth.h"

#include <QDBusObjectPath>
#include <QDBusPendingCall>
#include <QDBusVariant>
#include <atomic>

#include "async/completer.h"
#include "async/qt/qt_event_loop.h"
#include "plugin/os/linux/agent_registration.h"
#include "plugin/os/linux/bluez_errors.h"
#include "plugin/os/linux/bluez_objects.h"
#include "plugin/os/linux/bluez_signals.h"
#include "plugin/os/linux/bluez_watcher.h"
#include "plugin/os/linux/dbus_call.h"
#include "plugin/os/linux/pairing_agent.h"
#include "plugin/os/linux/rfcomm_socket.h"

namespace kelvaro::os::bluez {

namespace {

// A service id names the device object and the service: "{device path}#{uuid}".
constexpr char kServiceSeparator = '#';

QDBusMessage ManagedObjectsCall() {
  return BluezCall(QStringLiteral("/"), kObjectManagerInterface, "GetManagedObjects");
}

// Object paths of ours, unique within the process.
QString UniqueBasePath() {
  // Counting starts at 1, so the first object gets /org/pellora/bluetooth1 and its first agent
  // /org/pellora/bluetooth1/agent1. The atomic counter keeps the numbers distinct even across
  // threads.
  static std::atomic<int> made{0};
  return QStringLiteral("/org/pellora/bluetooth%1").arg(++made);
}

}  // namespace

// Pair does not pass kNoService, kNotReady or kNoReply here, as it rethrows those. Codes without a
// case of their own, such as kFailed or kNotAuthorized, end as the general failure.
PairingResultStatus PairingStatusOf(std::int32_t code) {
  switch (code) {
    case kAuthenticationFailed:
      return PairingResultStatus::authenticationFailure;
    case kAuthenticationCanceled:
      return PairingResultStatus::pairingCanceled;
    case kAuthenticationRejected:
      return PairingResultStatus::rejectedByHandler;
    case kAuthenticationTimeout:
      return PairingResultStatus::authenticationTimeout;
    case kConnectionAttemptFailed:
      return PairingResultStatus::notReadyToPair;
    case kAlreadyExists:
      return PairingResultStatus::alreadyPaired;
    case kInProgress:
      return PairingResultStatus::operationAlreadyInProgress;
    default:
      return PairingResultStatus::failed;
  }
}

BluezBluetooth::BluezBluetooth(QDBusConnection bus) : BluezBluetooth(std::move(bus), Options{}) {}

// The discovery session is built from the members bus_ and loop_, not from the parameter, which
// has been moved from by then. This relies on both being declared before discovery_ in the class.
BluezBluetooth::BluezBluetooth(QDBusConnection bus, Options options)
    : bus_(std::move(bus)),
      options_(options),
      loop_(std::make_shared<pellora::QtEventLoop>()),
      base_path_(UniqueBasePath()),
      discovery_(std::make_shared<DiscoverySession>(bus_, loop_)) {}

BluezBluetooth::~BluezBluetooth() = default;

pellora::Task<ObjectTree> BluezBluetooth::ReadTree() {
  co_return ReadManagedObjects(co_await CallBus(*loop_, bus_, ManagedObjectsCall()));
}

pellora::Task<DeviceLookup> BluezBluetooth::LookUp(BluetoothAddress address) {
  co_return LookUpDevice(co_await ReadTree(), address);
}

// Waits for the device's object to appear by its expected path: address 00:11:22:33:44:55 on
// adapter /org/bluez/hci0 gives /org/bluez/hci0/dev_00_11_22_33_44_55. The result still has no
// device if the discovery does not find it in time.
pellora::Task<DeviceLookup> BluezBluetooth::Seek(BluetoothAddress address) {
  const DeviceLookup first = co_await LookUp(address);
  if (first.device) co_return first;
  const AdapterObject& adapter = first.adapter;

  // BlueZ names a device's object after its address.
  const QString path = adapter.path + QStringLiteral("/dev_") +
                       QString::fromStdString(AddressText(address)).replace(u':', u'_');
  // Three events can end the wait: the object is added, discovery fails to start, or the time
  // limit passes. The lambdas hold copies of the completer, and more than one of them may fire
  // during a single seek.
  pellora::Completer<void> seen(*loop_);
  const auto on_added = [seen, path](const QDBusMessage& message) mutable {
    // An argument of another type yields an empty path, which does not match, so an unexpected
    // message is ignored.
    if (!message.arguments().isEmpty() &&
        message.arguments().constFirst().value<QDBusObjectPath>().path() == path) {
      seen.complete();
    }
  };
  // Listening starts before the tree is read again. A device added earlier shows up in that read
  // and one added later in the signal, so neither order is missed.
  BluezSignals listening(
      bus_, on_added, [](const QDBusMessage&) {}, [](const QDBusMessage&) {});
  // Let go of the discovery hold and the time limit however this ends.
  struct Hold {
    // Declared after `listening`, so it is destroyed first. The destructor also runs when a read
    // throws or the coroutine is destroyed while suspended.
    DiscoverySession& session;
    pellora::EventLoop& loop;
    pellora::TimerId limit = 0;
    ~Hold() {
      loop.cancel(limit);
      session.Release();
    }
  } hold{*discovery_, *loop_};
  discovery_->Acquire(adapter.path, [seen](bool ok) mutable {
    if (!ok) seen.complete();
  });
  hold.limit =
      loop_->schedule(loop_->now() + options_.seek_time, [seen]() mutable { seen.complete(); });
  // It may have come between the first look and listening.
  ObjectTree tree = co_await ReadTree();
  // A device that is already in the tree skips the wait. Otherwise the tree is read once more
  // whichever event ended it, since the completer does not tell which one it was.
  if (FindDevice(tree, adapter, address) == nullptr) {
    co_await seen;
    tree = co_await ReadTree();
  }
  co_return LookUpDevice(tree, address);
}

pellora::Task<std::optional<DeviceRecord>> BluezBluetooth::DeviceFromAddress(
    BluetoothAddress address) {
  const DeviceLookup found = co_await Seek(address);
  // Reached only after the short discovery has come up empty too; errors from the bus are thrown
  // instead.
  if (!found.device) co_return std::nullopt;
  const DeviceObject& device = *found.device;
  DeviceRecord record;
  record.id = InformationOf(found.adapter, device).id;
  record.address = device.address;
  record.name = DisplayName(device).toStdString();
  record.paired = device.paired;
  record.can_pair = !device.paired;
  // BlueZ pairs with Secure Simple Pairing where the device has it: encrypted and, with an agent
  // that can show or take a PIN, authenticated.
  record.protection_level = ProtectionLevel::encryptionAndAuthentication;
  co_return record;
}

// Gives at most one id, such as /org/bluez/hci0/dev_00_11_22_33_44_55 followed by # and the
// service's uuid. An unknown device gives an empty list, not an error.
pellora::Task<std::vector<std::string>> BluezBluetooth::FindSerialServices(
    const DeviceRecord& device, const Guid& service) {
  const BluetoothAddress address = device.address;
  const QString uuid = UuidText(service);
  const DeviceLookup lookup = co_await LookUp(address);
  const DeviceObject* found = lookup.device ? &*lookup.device : nullptr;
  std::vector<std::string> ids;
  // A device whose services were never resolved lists none; BlueZ looks the service up when it
  // connects, so it is offered then too.
  if (found != nullptr &&
      (found->uuids.isEmpty() || found->uuids.contains(uuid, Qt::CaseInsensitive))) {
    ids.push_back((found->path + QLatin1Char(kServiceSeparator) + uuid).toStdString());
  }
  co_return ids;
}

pellora::Task<std::optional<SerialService>> BluezBluetooth::OpenSerialService(
    const std::string& id) {
  // A D-Bus object path holds only letters, digits, underscores and slashes, so the separator
  // cannot occur in the device part. The id is merely split here; BlueZ is not asked whether the
  // device still exists.
  const auto separator = id.rfind(kServiceSeparator);
  if (separator == std::string::npos) co_return std::nullopt;
  co_return SerialService{id, id.substr(0, separator), id.substr(separator + 1)};
}

std::shared_ptr<SerialProfile> BluezBluetooth::ProfileFor(const QString& uuid) {
  // Lower-casing the key lets spellings of one uuid that differ only in case share a profile. The
  // lookup inserts an empty entry, so profiles_.size() below already counts it and the first path
  // ends in serial1. Entries are not removed, which keeps these numbers unique.
  auto& profile = profiles_[uuid.toLower()];
  if (profile == nullptr) {
    profile = std::make_shared<SerialProfile>(
        bus_, loop_, uuid.toLower(),
        base_path_ + QStringLiteral("/serial%1").arg(profiles_.size()));
  }
  return profile;
}

std::shared_ptr<StreamSocket> BluezBluetooth::CreateStreamSocket() {
  // The callback holds a bare pointer to this object, so a socket must not ask for a profile after
  // the object is destroyed.
  return std::make_shared<RfcommSocket>(loop_,
                                        [this](const QString& uuid) { return ProfileFor(uuid); });
}

std::optional<WindowsVersion> BluezBluetooth::GetWindowsVersion() const {
  return std::nullopt;
}

// Watchers share one discovery session with Seek, which takes and gives back its own hold on it.
std::shared_ptr<DeviceWatcher> BluezBluetooth::CreateDeviceWatcher(DeviceSelector selector,
                                                                   DeviceWatcherHandlers handlers) {
  return std::make_shared<BluezWatcher>(bus_, loop_, discovery_, selector, std::move(handlers),
                                        options_.pass_time);
}

// Blocks the calling thread until BlueZ answers. Devices of other adapters are left out, because
// the ids are built from the chosen adapter.
std::vector<DeviceInformation> BluezBluetooth::PairedClassicDevices() {
  const ObjectTree tree = ReadManagedObjects(CallBusBlocking(bus_, ManagedObjectsCall()));
  const AdapterObject& adapter = ChooseAdapter(tree, true);
  std::vector<DeviceInformation> paired;
  for (const DeviceObject& device : tree.devices) {
    if (device.adapter == adapter.path && device.paired && IsClassic(device)) {
      paired.push_back(InformationOf(adapter, device));
    }
  }
  return paired;
}

pellora::Task<PairingResultStatus> BluezBluetooth::PairWithSystemUi(const DeviceRecord& device) {
  // Without an agent of ours, the zero kinds and the empty handler go unused, and BlueZ turns to
  // an agent registered by someone else, such as the desktop's.
  return Pair(device, 0, {}, false);
}

pellora::Task<PairingResultStatus> BluezBluetooth::PairCustom(const DeviceRecord& device,
                                                              unsigned kinds, ProtectionLevel,
                                                              PairingRequestedHandler on_request) {
  // BlueZ always encrypts a paired link and authenticates it when the agent can show or take a
  // PIN, so there is no lower protection to refuse.
  return Pair(device, kinds, std::move(on_request), true);
}

pellora::Task<PairingResultStatus> BluezBluetooth::Pair(const DeviceRecord& record, unsigned kinds,
                                                        PairingRequestedHandler on_request,
                                                        bool own_agent) {
  const BluetoothAddress address = record.address;
  const DeviceLookup lookup = co_await LookUp(address);
  if (!lookup.device) co_return PairingResultStatus::notReadyToPair;
  if (lookup.device->paired) co_return PairingResultStatus::alreadyPaired;
  const QString device_path = lookup.device->path;

  // Our agent answers BlueZ's questions while Device1.Pair runs, and goes with this scope.
  std::unique_ptr<AgentRegistration> agent;
  if (own_agent) {
    // Each pairing takes a new number, so its agent's path differs from those of earlier or
    // overlapping pairings of this object.
    agent = std::make_unique<AgentRegistration>(
        bus_,
        std::make_unique<PairingAgent>(bus_, base_path_ + QStringLiteral("/agent%1").arg(++agents_),
                                       device_path, kinds, std::move(on_request)));
    // The registration must be answered before Pair is sent, or BlueZ might put its questions to
    // another agent. A refusal is thrown to the caller and no pairing is started.
    auto registered = agent->Registered(*loop_);
    co_await std::move(registered);
  }

  PairingResultStatus status = PairingResultStatus::paired;
  std::exception_ptr failure;
  try {
    // The explicit limit, 120000 ms by default, replaces the much shorter usual D-Bus timeout,
    // since a person may have to confirm or type a PIN.
    co_await CallBus(*loop_, bus_, BluezCall(device_path, kDeviceInterface, "Pair"),
                     static_cast<int>(options_.pairing_timeout.count()));
  } catch (const OsError& error) {
    // These three codes mean that BlueZ or the adapter could not serve the call, not that the
    // pairing was turned down, so they reach the caller as exceptions and not as a status.
    switch (error.Code()) {
      case kNoService:
      case kNotReady:
      case kNoReply:
        failure = std::current_exception();
        break;
      default:
        status = PairingStatusOf(error.Code());
    }
  }

  // When a failure is stored, status still has its initial value of paired, so both have to be
  // tested.
  if (status == PairingResultStatus::paired && !failure) {
    // Trusted: the printer may reconnect later without anyone being asked. The device is paired
    // whether or not BlueZ takes this.
    QDBusMessage trust = BluezCall(device_path, kPropertiesInterface, "Set");
    // Set expects a variant as its third argument; the QDBusVariant wrapper makes the value go out
    // as one and not as a plain boolean.
    trust << QLatin1String(kDeviceInterface) << QStringLiteral("Trusted")
          << QVariant::fromValue(QDBusVariant(true));
    try {
      co_await CallBus(*loop_, bus_, trust);
    } catch (const OsError&) {
    }
  }

  if (failure) std::rethrow_exception(failure);
  co_return status;
}

pellora::Task<UnpairingResultStatus> BluezBluetooth::Unpair(const DeviceRecord& record) {
  const BluetoothAddress address = record.address;
  const DeviceLookup lookup = co_await LookUp(address);
  // A device BlueZ does not hold counts as already unpaired, and no call is sent.
  if (!lookup.device || !lookup.device->paired) co_return UnpairingResultStatus::alreadyUnpaired;
  QDBusMessage remove = BluezCall(lookup.adapter.path, kAdapterInterface, "RemoveDevice");
  remove << QVariant::fromValue(QDBusObjectPath(lookup.device->path));
  try {
    co_await CallBus(*loop_, bus_, remove);
  } catch (const OsError& error) {
    switch (error.Code()) {
      // The device can vanish between the lookup and this call; the outcome is then the same as if
      // it had been missing from the start.
      case kDoesNotExist:
        co_return UnpairingResultStatus::alreadyUnpaired;
      case kInProgress:
        co_return UnpairingResultStatus::operationAlreadyInProgress;
      case kNotAuthorized:
        co_return UnpairingResultStatus::accessDenied;
      default:
        throw;
    }
  }
  co_return UnpairingResultStatus::unpaired;
}

bool BluezBluetooth::HasDevicePicker() const {
  return false;
}

pellora::Task<std::optional<DeviceInformation>> BluezBluetooth::PickSingleDevice(PickerRect) {
  // The co_return below is never reached, but it makes this function a coroutine. Without it the
  // exception would come straight out of the call and not through the task.
  throw OsError(kNotSupported, "This system has no device picker of its own.");
  co_return std::nullopt;
}

}  // namespace kelvaro::os::bluez
