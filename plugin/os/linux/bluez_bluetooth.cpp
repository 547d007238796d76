#include "plugin/os/linux/bluez_bluetooth.h"

#include <QDBusObjectPath>
#include <QDBusPendingCall>
#include <QDBusVariant>
#include <atomic>

#include "async/completer.h"
#include "async/qt/qt_event_loop.h"
#include "plugin/os/linux/bluez_errors.h"
#include "plugin/os/linux/bluez_objects.h"
#include "plugin/os/linux/bluez_signals.h"
#include "plugin/os/linux/bluez_watcher.h"
#include "plugin/os/linux/dbus_call.h"
#include "plugin/os/linux/pairing_agent.h"
#include "plugin/os/linux/rfcomm_socket.h"

namespace kelvaro::os::bluez {

namespace {

constexpr PairingResultStatus kStatusNotReadyToPair = 1;
constexpr PairingResultStatus kStatusAuthenticationTimeout = 7;
constexpr PairingResultStatus kStatusPairingCanceled = 14;
constexpr PairingResultStatus kStatusInProgress = 15;
constexpr PairingResultStatus kStatusFailed = 19;
constexpr UnpairingResultStatus kUnpaired = 0;
constexpr UnpairingResultStatus kAlreadyUnpaired = 1;
constexpr UnpairingResultStatus kUnpairingInProgress = 2;
constexpr UnpairingResultStatus kUnpairingAccessDenied = 3;

// A service id names the device object and the service: "{device path}#{uuid}".
constexpr char kServiceSeparator = '#';

QDBusMessage ManagedObjectsCall() {
  return BluezCall(QStringLiteral("/"), kObjectManagerInterface, "GetManagedObjects");
}

const DeviceObject* FindDevice(const ObjectTree& tree, const AdapterObject& adapter,
                               BluetoothAddress address) {
  for (const DeviceObject& device : tree.devices) {
    if (device.adapter == adapter.path && device.address == address) return &device;
  }
  return nullptr;
}

// Object paths of ours, unique within the process.
QString UniqueBasePath() {
  static std::atomic<int> made{0};
  return QStringLiteral("/org/pellora/bluetooth%1").arg(++made);
}

}  // namespace

PairingResultStatus PairingStatusOf(std::int32_t code) {
  switch (code) {
    case kAuthenticationFailed:
      return kAuthenticationFailure;
    case kAuthenticationCanceled:
      return kStatusPairingCanceled;
    case kAuthenticationRejected:
      return kRejectedByHandler;
    case kAuthenticationTimeout:
      return kStatusAuthenticationTimeout;
    case kConnectionAttemptFailed:
      return kStatusNotReadyToPair;
    case kAlreadyExists:
      return kAlreadyPaired;
    case kInProgress:
      return kStatusInProgress;
    default:
      return kStatusFailed;
  }
}

BluezBluetooth::BluezBluetooth(QDBusConnection bus) : BluezBluetooth(std::move(bus), Options{}) {}

BluezBluetooth::BluezBluetooth(QDBusConnection bus, Options options)
    : bus_(std::move(bus)),
      options_(options),
      loop_(std::make_shared<pellora::QtEventLoop>()),
      base_path_(UniqueBasePath()),
      discovery_(std::make_shared<DiscoverySession>(bus_, loop_)) {}

BluezBluetooth::~BluezBluetooth() = default;

pellora::Task<std::optional<DeviceObject>> BluezBluetooth::Seek(BluetoothAddress address) {
  ObjectTree tree = ReadManagedObjects(co_await CallBus(*loop_, bus_, ManagedObjectsCall()));
  AdapterObject adapter = ChooseAdapter(tree, true);
  if (const DeviceObject* device = FindDevice(tree, adapter, address)) co_return *device;

  // BlueZ names a device's object after its address.
  const QString path = adapter.path + QStringLiteral("/dev_") +
                       QString::fromStdString(AddressText(address)).replace(u':', u'_');
  pellora::Completer<void> seen(*loop_);
  const auto on_added = [seen, path](const QDBusMessage& message) mutable {
    if (!message.arguments().isEmpty() &&
        message.arguments().constFirst().value<QDBusObjectPath>().path() == path) {
      seen.complete();
    }
  };
  BluezSignals listening(
      bus_, on_added, [](const QDBusMessage&) {}, [](const QDBusMessage&) {});
  // Let go of the discovery hold and the time limit however this ends.
  struct Hold {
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
  tree = ReadManagedObjects(co_await CallBus(*loop_, bus_, ManagedObjectsCall()));
  if (FindDevice(tree, adapter, address) == nullptr) {
    co_await seen;
    tree = ReadManagedObjects(co_await CallBus(*loop_, bus_, ManagedObjectsCall()));
  }
  adapter = ChooseAdapter(tree, true);
  const DeviceObject* device = FindDevice(tree, adapter, address);
  if (device == nullptr) co_return std::nullopt;
  co_return *device;
}

pellora::Task<std::optional<DeviceRecord>> BluezBluetooth::DeviceFromAddress(
    BluetoothAddress address) {
  const auto device = co_await Seek(address);
  if (!device) co_return std::nullopt;
  const ObjectTree tree = ReadManagedObjects(co_await CallBus(*loop_, bus_, ManagedObjectsCall()));
  const AdapterObject& adapter = ChooseAdapter(tree, true);
  DeviceRecord record;
  record.id = InformationOf(adapter, *device).id;
  record.address = device->address;
  record.name = DisplayName(*device).toStdString();
  record.paired = device->paired;
  record.can_pair = !device->paired;
  // BlueZ pairs with Secure Simple Pairing where the device has it: encrypted and, with an agent
  // that can show or take a PIN, authenticated.
  record.protection_level = ProtectionLevel::encryptionAndAuthentication;
  co_return record;
}

pellora::Task<std::vector<std::string>> BluezBluetooth::FindSerialServices(
    const DeviceRecord& device, const Guid& service) {
  const BluetoothAddress address = device.address;
  const QString uuid = UuidText(service);
  const ObjectTree tree = ReadManagedObjects(co_await CallBus(*loop_, bus_, ManagedObjectsCall()));
  const AdapterObject& adapter = ChooseAdapter(tree, true);
  const DeviceObject* found = FindDevice(tree, adapter, address);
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
  const auto separator = id.rfind(kServiceSeparator);
  if (separator == std::string::npos) co_return std::nullopt;
  co_return SerialService{id, id.substr(0, separator), id.substr(separator + 1)};
}

std::shared_ptr<SerialProfile> BluezBluetooth::ProfileFor(const QString& uuid) {
  auto& profile = profiles_[uuid.toLower()];
  if (profile == nullptr) {
    profile = std::make_shared<SerialProfile>(
        bus_, loop_, uuid.toLower(),
        base_path_ + QStringLiteral("/serial%1").arg(profiles_.size()));
  }
  return profile;
}

std::shared_ptr<StreamSocket> BluezBluetooth::CreateStreamSocket() {
  return std::make_shared<RfcommSocket>(loop_,
                                        [this](const QString& uuid) { return ProfileFor(uuid); });
}

std::optional<WindowsVersion> BluezBluetooth::GetWindowsVersion() const {
  return std::nullopt;
}

std::shared_ptr<DeviceWatcher> BluezBluetooth::CreateDeviceWatcher(DeviceSelector selector,
                                                                   DeviceWatcherHandlers handlers) {
  return std::make_shared<BluezWatcher>(bus_, loop_, discovery_, selector, std::move(handlers),
                                        options_.pass_time);
}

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
  const ObjectTree tree = ReadManagedObjects(co_await CallBus(*loop_, bus_, ManagedObjectsCall()));
  const AdapterObject& adapter = ChooseAdapter(tree, true);
  const DeviceObject* found = FindDevice(tree, adapter, address);
  if (found == nullptr) co_return kStatusNotReadyToPair;
  if (found->paired) co_return kAlreadyPaired;
  const QString device_path = found->path;

  std::unique_ptr<PairingAgent> agent;
  if (own_agent) {
    agent =
        std::make_unique<PairingAgent>(bus_, base_path_ + QStringLiteral("/agent%1").arg(++agents_),
                                       device_path, kinds, std::move(on_request));
    if (!bus_.registerVirtualObject(agent->Path(), agent.get())) {
      throw OsError(kOtherError, "The pairing agent could not be exported.");
    }
    QDBusMessage register_agent =
        BluezCall(QStringLiteral("/org/bluez"), "org.bluez.AgentManager1", "RegisterAgent");
    register_agent << QVariant::fromValue(QDBusObjectPath(agent->Path()))
                   << QStringLiteral("KeyboardDisplay");
    try {
      co_await CallBus(*loop_, bus_, register_agent);
    } catch (...) {
      bus_.unregisterObject(agent->Path());
      throw;
    }
  }

  PairingResultStatus status = kPaired;
  std::exception_ptr failure;
  try {
    co_await CallBus(*loop_, bus_, BluezCall(device_path, kDeviceInterface, "Pair"),
                     static_cast<int>(options_.pairing_timeout.count()));
  } catch (const OsError& error) {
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

  if (status == kPaired && !failure) {
    // Trusted: the printer may reconnect later without anyone being asked. The device is paired
    // whether or not BlueZ takes this.
    QDBusMessage trust = BluezCall(device_path, kPropertiesInterface, "Set");
    trust << QLatin1String(kDeviceInterface) << QStringLiteral("Trusted")
          << QVariant::fromValue(QDBusVariant(true));
    try {
      co_await CallBus(*loop_, bus_, trust);
    } catch (const OsError&) {
    }
  }

  if (agent != nullptr) {
    QDBusMessage unregister_agent =
        BluezCall(QStringLiteral("/org/bluez"), "org.bluez.AgentManager1", "UnregisterAgent");
    unregister_agent << QVariant::fromValue(QDBusObjectPath(agent->Path()));
    try {
      co_await CallBus(*loop_, bus_, unregister_agent);
    } catch (const OsError&) {
      // BlueZ forgets the agent by itself when it goes away or restarts.
    }
    bus_.unregisterObject(agent->Path());
  }
  if (failure) std::rethrow_exception(failure);
  co_return status;
}

pellora::Task<UnpairingResultStatus> BluezBluetooth::Unpair(const DeviceRecord& record) {
  const BluetoothAddress address = record.address;
  const ObjectTree tree = ReadManagedObjects(co_await CallBus(*loop_, bus_, ManagedObjectsCall()));
  const AdapterObject& adapter = ChooseAdapter(tree, true);
  const DeviceObject* found = FindDevice(tree, adapter, address);
  if (found == nullptr || !found->paired) co_return kAlreadyUnpaired;
  QDBusMessage remove = BluezCall(adapter.path, kAdapterInterface, "RemoveDevice");
  remove << QVariant::fromValue(QDBusObjectPath(found->path));
  try {
    co_await CallBus(*loop_, bus_, remove);
  } catch (const OsError& error) {
    switch (error.Code()) {
      case kDoesNotExist:
        co_return kAlreadyUnpaired;
      case kInProgress:
        co_return kUnpairingInProgress;
      case kNotAuthorized:
        co_return kUnpairingAccessDenied;
      default:
        throw;
    }
  }
  co_return kUnpaired;
}

bool BluezBluetooth::HasDevicePicker() const {
  return false;
}

pellora::Task<std::optional<DeviceInformation>> BluezBluetooth::PickSingleDevice(PickerRect) {
  throw OsError(kNotSupported, "This system has no device picker of its own.");
  co_return std::nullopt;
}

}  // namespace kelvaro::os::bluez
