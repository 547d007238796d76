/*
 * Carries client operations to the plug-in over the accessory, serial and HID channels, and passes
 * the plug-in's events to the application's callbacks. The operations run as coroutines that share
 * ownership of the state, so one that is still waiting can finish after the manager is gone. The
 * route table ties the parts together: a connect records the serial route, a connection reported
 * by the HID manager records the HID route, and send and disconnect choose their channel from it.
 * A messenger must be attached before the first use of the instance.
 */
#include "kelvaro/src/platforms/accessory_manager.h"

#include <exception>
#include <stdexcept>
#include <unordered_map>
#include <utility>

#include "async/completer.h"
#include "kelvaro/src/channels/accessory_channels.h"
#include "kelvaro/src/channels/hid_manager_channels.h"
#include "kelvaro/src/channels/serial_channels.h"

namespace pellora::kelvaro {

namespace {

// A connect while it runs: whoever must wait for its end (a disconnect) waits here.
struct ConnectOperation {
  bool done = false;
  std::vector<Completer<void>> waiters;

  // Sets `done` and empties the list before waking anyone, so a waiter that resumes at once sees
  // the connect as ended and cannot disturb the loop.
  void finish() {
    done = true;
    auto waiting = std::move(waiters);
    waiters.clear();
    for (auto& waiter : waiting) waiter.complete();
  }
};

void reportState(const KelvaroCallbacks& callbacks, const std::string& address, bool connected) {
  // A copy, so that a callback may replace itself while it runs.
  const auto callback = callbacks.onConnectionStateChanged;
  if (!callback) return;
  callback(BluetoothConnectionEvent{address, connected ? BluetoothConnectionState::connected
                                                       : BluetoothConnectionState::disconnected});
}

void reportData(const KelvaroCallbacks& callbacks, const std::string& address,
                const engine::Bytes& bytes) {
  const auto callback = callbacks.onData;
  if (callback) callback(address, bytes);
}

}  // namespace

// The receivers hold pointers back into this object, so it must stay at one address for as long as
// they are installed.
struct AccessoryManager::State {
  explicit State(engine::BinaryMessenger& channelMessenger)
      : messenger(&channelMessenger),
        accessory(channelMessenger),
        serial(channelMessenger),
        hid(channelMessenger),
        callbacks(std::make_shared<KelvaroCallbacks>()),
        serialReceiver(*this),
        accessoryReceiver(*this),
        hidReceiver(*this) {}

  struct SerialReceiver final : BluetoothSerialCallbackChannel {
    explicit SerialReceiver(State& owner) : state(&owner) {}
    void onConnectionStateChanged(const std::string& address, bool connected) override {
      // The callbacks are read through the state at each event, so a record given to useCallbacks
      // counts from the next event on.
      reportState(*state->callbacks, address, connected);
    }
    void onData(const std::string& address, const engine::Bytes& data) override {
      reportData(*state->callbacks, address, data);
    }
    State* state;
  };

  // Device events are of no use to the application; they are answered and dropped.
  struct AccessoryReceiver final : AccessoryCallbackChannel {
    explicit AccessoryReceiver(State& owner) : state(&owner) {}
    void onDeviceDiscover(const BluetoothDevice&) override {}
    void onDeviceRemoved(const BluetoothDevice&) override {}
    State* state;
  };

  // The HID manager of other platforms: a device it reports connected is routed to it.
  struct HidReceiver final : BluetoothHidManagerCallbackChannel {
    explicit HidReceiver(State& owner) : state(&owner) {}
    void onConnectionStateChanged(const std::string& address, bool connected) override {
      // The route is recorded before the callback runs, so a send made from inside the callback
      // already goes over HID. A reported disconnection leaves the route as it is.
      if (connected) state->router.record(address, BluetoothTransport::hid);
      reportState(*state->callbacks, address, connected);
    }
    void onData(const std::string& address, const engine::Bytes& data) override {
      reportData(*state->callbacks, address, data);
    }
    std::optional<ReportReply> onGetReport(const std::string&, ReportType, std::int64_t) override {
      return std::nullopt;
    }
    void onSetReport(const std::string&, ReportType, const ReportReply&) override {}
    State* state;
  };

  void installReceivers() {
    BluetoothSerialCallbackChannel::setUp(*messenger, &serialReceiver);
    AccessoryCallbackChannel::setUp(*messenger, &accessoryReceiver);
    BluetoothHidManagerCallbackChannel::setUp(*messenger, &hidReceiver);
  }

  // Called from the manager's destructor rather than the state's, because a waiting operation may
  // keep the state alive well after the manager. Events must stop with the manager.
  void removeReceivers() {
    BluetoothSerialCallbackChannel::setUp(*messenger, nullptr);
    AccessoryCallbackChannel::setUp(*messenger, nullptr);
    BluetoothHidManagerCallbackChannel::setUp(*messenger, nullptr);
  }

  engine::BinaryMessenger* messenger;
  AccessoryPlatformChannel accessory;
  BluetoothSerialPlatformChannel serial;
  BluetoothHidManagerPlatformChannel hid;
  TransportRouter router;
  // Holds an address only while a connect to it runs. The operation is shared with the
  // ConnectEntry that removes it and with a disconnect that waits for it.
  std::unordered_map<std::string, std::shared_ptr<ConnectOperation>> connects;
  std::shared_ptr<KelvaroCallbacks> callbacks;
  SerialReceiver serialReceiver;
  AccessoryReceiver accessoryReceiver;
  HidReceiver hidReceiver;
};

namespace {

// Not owned. It has to outlive the instance made on it, whose destructor still uses it to remove
// the receivers.
engine::BinaryMessenger* attachedMessenger = nullptr;
// A plain pointer rather than a static object: an instance never dropped is left alone at exit,
// when its messenger may be gone already.
AccessoryManager* current = nullptr;

// The table entry of one connect. However the connect ends (even when its coroutine is destroyed
// while it waits), the entry goes and whoever waits for its end is woken.
class ConnectEntry {
 public:
  ConnectEntry(std::shared_ptr<AccessoryManager::State> state, std::string address,
               std::shared_ptr<ConnectOperation> operation)
      : state_(std::move(state)), address_(std::move(address)), operation_(std::move(operation)) {}
  ConnectEntry(const ConnectEntry&) = delete;
  ConnectEntry& operator=(const ConnectEntry&) = delete;
  ~ConnectEntry() { end(); }

  // Takes effect once: connectOn calls it directly, and the destructor then finds `done` set. The
  // table entry is erased before the waiters wake, so one that connects again is not refused.
  // Comparing the operation, not just the address, keeps it from erasing an entry that belongs to
  // another connect.
  void end() {
    if (operation_->done) return;
    const auto entry = state_->connects.find(address_);
    if (entry != state_->connects.end() && entry->second == operation_) {
      state_->connects.erase(entry);
    }
    operation_->finish();
  }

 private:
  std::shared_ptr<AccessoryManager::State> state_;
  std::string address_;
  std::shared_ptr<ConnectOperation> operation_;
};

Task<void> connectOn(std::shared_ptr<AccessoryManager::State> state, std::string address) {
  // Checked before anything is recorded, so a refused second connect leaves the route and the
  // table entry of the running one untouched.
  if (state->connects.contains(address)) {
    throw StateError("A connection to " + address + " is already in progress");
  }
  auto operation = std::make_shared<ConnectOperation>();
  state->connects.emplace(address, operation);
  ConnectEntry entry(state, address, operation);
  std::exception_ptr failure;
  try {
    // Recorded before the wait, so a send or disconnect that starts while the connect is pending
    // already takes the serial channel.
    state->router.record(address, BluetoothTransport::spp);
    co_await state->serial.connect(address, AccessoryManager::kSerialPortService);
  } catch (...) {
    state->router.forget(address);
    failure = std::current_exception();
  }
  // Reached on success and on failure alike, so the waiters wake in both cases before the failure
  // is passed on to the caller.
  entry.end();
  if (failure) std::rethrow_exception(failure);
}

Task<void> sendOn(std::shared_ptr<AccessoryManager::State> state, std::string address,
                  engine::Bytes bytes) {
  // An address without a route yields an empty optional, which is unequal to spp, so it goes to
  // the HID channel just like a recorded HID route.
  if (state->router.lookup(address) == BluetoothTransport::spp) {
    co_await state->serial.send(std::move(address), std::move(bytes));
  } else {
    co_await state->hid.send(std::move(address), std::move(bytes));
  }
}

Task<void> disconnectOn(std::shared_ptr<AccessoryManager::State> state, std::string address) {
  // Read before the wait, because a connect that fails meanwhile forgets the route. For example, a
  // connect records spp, this reads spp, the connect fails and erases the route: the disconnect
  // still goes to the serial channel instead of falling through to HID.
  const auto transport = state->router.lookup(address);
  const auto running = state->connects.find(address);
  if (running != state->connects.end() && !running->second->done) {
    // Its failure is the connect's caller's business; here only its end counts.
    Completer<void> ended(state->messenger->loop());
    running->second->waiters.push_back(ended);
    // By the time this resumes the connect has erased its table entry, so `running` must not be
    // used below.
    co_await ended;
  }
  // Dropped before the plug-in is asked, so the route is gone even when the disconnect itself
  // fails.
  state->router.forget(address);
  if (transport == BluetoothTransport::spp) {
    co_await state->serial.disconnect(std::move(address));
  } else {
    co_await state->hid.disconnect(std::move(address));
  }
}

Task<std::vector<BluetoothDevice>> pairedDevicesOn(std::shared_ptr<AccessoryManager::State> state) {
  co_return co_await state->accessory.getPairedDevices();
}

Task<void> pickerOn(std::shared_ptr<AccessoryManager::State> state) {
  co_await state->accessory.showBluetoothAccessoryPicker({});
}

// A missing result counts as not paired.
Task<bool> pairOn(std::shared_ptr<AccessoryManager::State> state, std::string address) {
  const std::optional<bool> paired = co_await state->accessory.pair(std::move(address));
  co_return paired.value_or(false);
}

Task<void> unpairOn(std::shared_ptr<AccessoryManager::State> state, std::string address) {
  co_await state->accessory.unpair(std::move(address));
}

}  // namespace

void AccessoryManager::attach(engine::BinaryMessenger& messenger) {
  // Attaching the same messenger again keeps the instance, with its routes and callbacks.
  if (attachedMessenger == &messenger) return;
  detach();
  attachedMessenger = &messenger;
}

void AccessoryManager::detach() {
  // `current` is cleared before the destructor runs, so nothing called from there can get hold of
  // the dying instance. The messenger is forgotten only afterwards.
  delete std::exchange(current, nullptr);
  attachedMessenger = nullptr;
}

AccessoryManager& AccessoryManager::instance() {
  if (current == nullptr) {
    if (attachedMessenger == nullptr) {
      throw std::logic_error("The classic-Bluetooth client has no messenger attached.");
    }
    current = new AccessoryManager(*attachedMessenger);
  }
  return *current;
}

AccessoryManager::AccessoryManager(engine::BinaryMessenger& messenger)
    : state_(std::make_shared<State>(messenger)) {
  // Done once the state is fully built at its final address, since the messenger is given pointers
  // to receivers inside it.
  state_->installReceivers();
}

AccessoryManager::~AccessoryManager() {
  state_->removeReceivers();
}

void AccessoryManager::useCallbacks(std::shared_ptr<KelvaroCallbacks> callbacks) {
  // Null becomes an empty record, so the receivers can dereference `callbacks` without a check.
  state_->callbacks = callbacks ? std::move(callbacks) : std::make_shared<KelvaroCallbacks>();
}

Task<std::vector<BluetoothDevice>> AccessoryManager::getPairedDevices() {
  return pairedDevicesOn(state_);
}

Task<void> AccessoryManager::connect(std::string address) {
  return connectOn(state_, std::move(address));
}

Task<void> AccessoryManager::send(std::string address, engine::Bytes bytes) {
  return sendOn(state_, std::move(address), std::move(bytes));
}

Task<void> AccessoryManager::disconnect(std::string address) {
  return disconnectOn(state_, std::move(address));
}

Task<void> AccessoryManager::showBluetoothAccessoryPicker() {
  return pickerOn(state_);
}

Task<bool> AccessoryManager::pair(std::string address) {
  return pairOn(state_, std::move(address));
}

Task<void> AccessoryManager::unpair(std::string address) {
  return unpairOn(state_, std::move(address));
}

const TransportRouter& AccessoryManager::router() const {
  return state_->router;
}

// True from the point where connectOn adds its entry until ConnectEntry::end removes it.
bool AccessoryManager::connecting(const std::string& address) const {
  return state_->connects.contains(address);
}

}  // namespace pellora::kelvaro
