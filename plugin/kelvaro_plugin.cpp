/*
 * Implements the accessory operations: scanning, listing paired devices, pairing, unpairing and
 * picking a device. System events are copied into tasks and posted to the UI thread, where the
 * plug-in's state is read and changed. Scan events carry the number of the watcher that raised
 * them, so leftovers of an earlier watcher are dropped. Pairing, unpairing and picking run as
 * coroutines on the messenger's loop; they can outlive the plug-in, so they test a weak `alive`
 * token after waiting and end without a reply once it has expired. The picker finishes by handing
 * the chosen device to the normal pairing path.
 */
#include "plugin/kelvaro_plugin.h"

#include <atomic>
#include <cstdio>
#include <exception>
#include <iostream>
#include <mutex>
#include <ostream>
#include <utility>

#include "async/completer.h"
#include "async/spawn.h"
#include "plugin/accessory_callback_slot.h"
#include "plugin/device_conversion.h"
#include "plugin/own_windows.h"
#include "plugin/windows_version.h"

namespace kelvaro {

// Posts to the plug-in's UI dispatcher until the plug-in closes it. Worker-thread handlers hold
// it, so a pairing request that arrives while the plug-in is being destroyed posts nothing.
class UiPoster {
 public:
  // Keeps a plain pointer, so Close has to run before the handler is destroyed.
  explicit UiPoster(UiThreadHandler& handler) : handler_(&handler) {}

  void Post(std::function<void()> task) {
    // The lock is held during the post itself, so once Close has returned no other thread can
    // still be using the handler. Tasks offered after that are dropped silently.
    std::lock_guard lock(mutex_);
    if (handler_ != nullptr) handler_->Post(std::move(task));
  }

  void Close() {
    std::lock_guard lock(mutex_);
    handler_ = nullptr;
  }

 private:
  std::mutex mutex_;
  UiThreadHandler* handler_;
};

namespace {

// Every pairing ceremony a custom pairing offers: confirm only, display PIN, provide PIN, confirm
// PIN match.
constexpr unsigned kAllPairingKinds =
    os::kConfirmOnly | os::kDisplayPin | os::kProvidePin | os::kConfirmPinMatch;

// Where the system's device picker appears.
constexpr os::PickerRect kPickerRect{100, 100, 300, 300};

// The address of pair and unpair: six hexadecimal fields separated by colons, the first the most
// significant. Fields that cannot be read stay 0, so a malformed address names a device that is
// not there rather than failing here.
os::BluetoothAddress ParsePairingAddress(const std::string& address) {
  unsigned char fields[6] = {};
  std::sscanf(address.c_str(), "%02hhx:%02hhx:%02hhx:%02hhx:%02hhx:%02hhx", &fields[0], &fields[1],
              &fields[2], &fields[3], &fields[4], &fields[5]);
  os::BluetoothAddress value = 0;
  // Shifts the fields in from the left: "01:02:03:04:05:06" becomes 0x010203040506. Reading stops
  // at the first bad field, so "01:02:zz" becomes 0x010200000000.
  for (const unsigned char field : fields) value = (value << 8) | field;
  return value;
}

ChannelError SystemFailure(const os::OsError& error) {
  return ChannelError(std::to_string(error.Code()), error.Message());
}

void LogPairingFailure(std::ostream& log, const os::OsError& error) {
  log << "PairLog: Failed:  " << error.Message() << " ErrorCode: " << error.Code() << std::endl;
}

// The failure of starting or stopping a scan, logged and turned into the channel's error: a
// system error keeps its code and text, anything else is an unknown error. Both operations log
// under the StartScan name.
ChannelError ScanFailure(std::ostream& log, const std::exception_ptr& failure) {
  // Rethrowing lets one function sort an exception by type; callers pass std::current_exception()
  // from inside their own catch block.
  try {
    std::rethrow_exception(failure);
  } catch (const os::OsError& error) {
    log << "StartScan: " << error.Message() << " ErrorCode: " << error.Code() << std::endl;
    return SystemFailure(error);
  } catch (...) {
    log << "Unknown error StartScan" << std::endl;
    return ChannelError("Unknown error", "");
  }
}

// Stops a watcher that is running and removes its handlers; the picker's watcher ends so, and a
// watcher that will not stop is given up all the same.
void EndWatcher(os::DeviceWatcher& watcher) {
  const auto status = watcher.Status();
  // Stop is called only in the two running states. If it throws a system error, that error is
  // swallowed so that the handlers below are still removed.
  if (status == os::DeviceWatcherStatus::started ||
      status == os::DeviceWatcherStatus::enumerationCompleted) {
    try {
      watcher.Stop();
    } catch (const os::OsError&) {
    }
  }
  watcher.RemoveHandlers();
}

// What the picker does with the pairing's reply: the picker call succeeds only when the device
// ended up paired, and the pairing's own error is not passed on.
std::function<void(ErrorOr<bool>)> PickerPairReply(
    std::ostream* log, std::function<void(std::optional<ChannelError>)> result) {
  return [log, result = std::move(result)](ErrorOr<bool> reply) {
    *log << "Received PairReply " << std::endl;
    // The error is tested first because Value() is read only from a reply without one. A pairing
    // that ended in false and one that ended in an error both become "Pairing Failed".
    if (!reply.HasError() && reply.Value()) {
      result(std::nullopt);
    } else {
      result(ChannelError("Pairing Failed", ""));
    }
  };
}

// The picker window and what discovery found for it; the watcher's events reach it on the UI
// thread.
struct PickerSession {
  std::unique_ptr<DevicePickerView> window;
  std::unordered_map<std::string, os::DeviceInformation> found;

  void Show(const os::DeviceInformation& device) {
    // Keyed by id, so a device reported again replaces its stored record, and the window updates
    // its entry instead of adding another.
    found.insert_or_assign(device.id, device);
    if (window) window->AddDevice(device.id, device.name, ToBluetoothDevice(device).Address());
  }
};

// (Lambdas are made outside the coroutines: g++ 12 mishandles some captures inside them.)
os::DeviceWatcherHandlers PickerHandlers(std::shared_ptr<PickerSession> session,
                                         std::shared_ptr<UiPoster> poster) {
  os::DeviceWatcherHandlers handlers;
  handlers.added = [session, poster](const os::DeviceInformation& device) {
    // The id test touches no shared state, so it can run on whichever thread raises the event.
    // `found` and the window are used only inside the posted tasks, which also keep the session
    // alive if they run late.
    if (!IsClassicEndpointId(device.id)) return;
    poster->Post([session, device] { session->Show(device); });
  };
  handlers.updated = [session, poster](const os::DeviceInformationUpdate& update) {
    poster->Post([session, update] {
      const auto known = session->found.find(update.id);
      // Devices that the id test filtered out were not stored, so their updates end here.
      if (known == session->found.end()) return;
      os::ApplyUpdate(known->second, update);
      session->Show(known->second);
    });
  };
  handlers.removed = [session, poster](const os::DeviceInformationUpdate& update) {
    poster->Post([session, update] {
      session->found.erase(update.id);
      if (session->window) session->window->RemoveDevice(update.id);
    });
  };
  return handlers;
}

std::unique_ptr<DevicePickerView> OpenPickerWindow(
    pellora::Completer<std::optional<std::string>> chosen) {
  // Closing the window without a choice also completes `chosen`, with no id, so the waiting flow
  // resumes in both cases.
  return OpenDevicePicker(
      [chosen](std::optional<std::string> id) mutable { chosen.complete(std::move(id)); });
}

// Null means standard output. RegisterWithRegistrar reads the sink once and the plug-in keeps that
// stream, so a later SetLogSink affects only plug-ins registered afterwards, and the stream must
// outlive those that use it.
std::atomic<std::ostream*> log_sink{nullptr};

}  // namespace

void SetLogSink(std::ostream* sink) {
  log_sink.store(sink);
}

std::ostream& LogSink() {
  std::ostream* sink = log_sink.load();
  return sink != nullptr ? *sink : std::cout;
}

// Members are initialised in the order the class declares them, not the order written here.
// serial_manager_ copies `bluetooth` before bluetooth_ moves it away, and poster_ needs a finished
// ui_thread_handler_, so the declarations must keep that order. An empty `pin_prompt` selects the
// plug-in's own prompt.
KelvaroPlugin::KelvaroPlugin(pellora::engine::PluginRegistrar& registrar,
                             std::shared_ptr<os::Bluetooth> bluetooth, std::ostream& log,
                             std::shared_ptr<PinPrompt> pin_prompt)
    : ui_thread_handler_(registrar),
      serial_manager_(std::make_shared<BluetoothSerialManager>(registrar, bluetooth, log)),
      bluetooth_(std::move(bluetooth)),
      pin_prompt_(pin_prompt ? std::move(pin_prompt) : OwnPinPrompt(log)),
      loop_(&registrar.messenger().loop()),
      log_(&log),
      poster_(std::make_shared<UiPoster>(ui_thread_handler_)) {}

KelvaroPlugin::~KelvaroPlugin() {
  // Closed first, so system threads that raise events during the rest of the teardown can no
  // longer queue tasks that point to this object.
  poster_->Close();
  serial_manager_->Shutdown();
  known_devices_.clear();
  // The watcher's handlers hold this object: once removed, no event can reach it.
  if (device_watcher_) {
    EndWatcher(*device_watcher_);
    device_watcher_.reset();
  }
  serial_manager_.reset();
}

const char* KelvaroPlugin::StatusName(os::DeviceWatcherStatus status) {
  switch (status) {
    case os::DeviceWatcherStatus::created:
      return "Created";
    case os::DeviceWatcherStatus::started:
      return "Started";
    case os::DeviceWatcherStatus::enumerationCompleted:
      return "EnumerationCompleted";
    case os::DeviceWatcherStatus::stopping:
      return "Stopping";
    case os::DeviceWatcherStatus::stopped:
      return "Stopped";
    case os::DeviceWatcherStatus::aborted:
      return "Aborted";
  }
  // Reached only for a value outside the listed enumerators.
  return "";
}

// ---- Discovery ----

void KelvaroPlugin::setupDeviceWatcher() {
  // An existing watcher is reused, which lets StartScan be called repeatedly.
  if (device_watcher_) return;
  // The number the new watcher will have. Its handlers carry it into their tasks, and the On...
  // methods compare it with watcher_pass_. If a scan is stopped and started again, a task still
  // queued from pass 1 finds watcher_pass_ at 2 and does nothing.
  const std::uint64_t pass = watcher_pass_ + 1;
  const std::shared_ptr<UiPoster> poster = poster_;
  os::DeviceWatcherHandlers handlers;
  handlers.added = [this, poster, pass](const os::DeviceInformation& device) {
    poster->Post([this, pass, device] { OnAdded(pass, device); });
  };
  handlers.updated = [this, poster, pass](const os::DeviceInformationUpdate& update) {
    poster->Post([this, pass, update] { OnUpdated(pass, update); });
  };
  handlers.removed = [this, poster, pass](const os::DeviceInformationUpdate& update) {
    poster->Post([this, pass, update] { OnRemoved(pass, update); });
  };
  handlers.enumeration_completed = [this, poster, pass] {
    poster->Post([this, pass] { OnEnumerationCompleted(pass); });
  };
  handlers.stopped = [this, poster, pass] { poster->Post([this, pass] { OnStopped(pass); }); };
  device_watcher_ =
      bluetooth_->CreateDeviceWatcher(os::DeviceSelector::allBluetooth, std::move(handlers));
  // Set only once the watcher exists, so a CreateDeviceWatcher that throws leaves the number
  // unchanged and the next attempt uses it.
  watcher_pass_ = pass;
}

namespace {

// Sends a device event through the process-wide callback channel, if registration made one.
void Announce(bool discovered, const BluetoothDevice& device, std::ostream& log) {
  AccessoryCallbackChannel* channel = GetAccessoryCallbackChannel();
  if (channel == nullptr) return;
  if (discovered) {
    channel->OnDeviceDiscover(
        device, [] {}, LogDeviceEventError(log));
  } else {
    channel->OnDeviceRemoved(
        device, [] {}, LogDeviceEventError(log));
  }
}

}  // namespace

void KelvaroPlugin::OnAdded(std::uint64_t pass, const os::DeviceInformation& device) {
  // Both tests are needed. The number differs when a newer watcher has replaced the sender, but
  // StopScan leaves the number as it was and only clears the pointer, so the null test catches
  // events that arrive after a stop.
  if (pass != watcher_pass_ || !device_watcher_) return;
  // Keeps other endpoints out of known_devices_, which also makes OnUpdated and OnRemoved ignore
  // them, because those act only on known ids.
  if (!IsClassicEndpointId(device.id)) return;
  known_devices_.insert_or_assign(device.id, device);
  Announce(true, ToBluetoothDevice(device), *log_);
}

void KelvaroPlugin::OnUpdated(std::uint64_t pass, const os::DeviceInformationUpdate& update) {
  if (pass != watcher_pass_ || !device_watcher_) return;
  const auto known = known_devices_.find(update.id);
  if (known == known_devices_.end()) return;
  // An update carries changes rather than a full record, so it is merged into the stored one and
  // the complete device is announced again as discovered.
  os::ApplyUpdate(known->second, update);
  Announce(true, ToBluetoothDevice(known->second), *log_);
}

void KelvaroPlugin::OnRemoved(std::uint64_t pass, const os::DeviceInformationUpdate& update) {
  if (pass != watcher_pass_ || !device_watcher_) return;
  const auto known = known_devices_.find(update.id);
  if (known == known_devices_.end()) return;
  // The record as last known, without the removal's own changes.
  const BluetoothDevice device = ToBluetoothDevice(known->second);
  // Erasing invalidates `known`, so the record to announce has to be built before this.
  known_devices_.erase(known);
  Announce(false, device, *log_);
}

void KelvaroPlugin::OnEnumerationCompleted(std::uint64_t pass) {
  if (pass != watcher_pass_ || !device_watcher_) return;
  *log_ << "DeviceWatcherEvent: EnumerationCompleted, Restart: " << (scan_requested_ ? 1 : 0)
        << std::endl;
  // Scanning goes on in rounds: each finished enumeration starts another until StopScan clears the
  // flag. This runs in a posted task, so the old watcher is not destroyed from inside its own
  // callback.
  if (scan_requested_) {
    // A fresh watcher announces every device again on its own pass.
    StopScan();
    // StopScan has just cleared scan_requested_, and a successful StartScan sets it again. Nobody
    // is waiting for a reply here, so both results are dropped; failures appear only in the log.
    StartScan();
  }
}

void KelvaroPlugin::OnStopped(std::uint64_t pass) {
  if (pass != watcher_pass_ || !device_watcher_) return;
  *log_ << "DeviceWatcherEvent: Stopped" << std::endl;
}

std::optional<ChannelError> KelvaroPlugin::StartScan() {
  try {
    setupDeviceWatcher();
    const auto status = device_watcher_->Status();
    *log_ << "StartingScan, CurrentState: " << StatusName(status) << std::endl;
    // A scan that is already running is left alone and reported as success.
    if (status != os::DeviceWatcherStatus::started) device_watcher_->Start();
    // Set after Start, so a start that throws does not turn the request on. The watcher itself is
    // kept then, and the next StartScan tries it again.
    scan_requested_ = true;
    return std::nullopt;
  } catch (...) {
    return ScanFailure(*log_, std::current_exception());
  }
}

std::optional<ChannelError> KelvaroPlugin::StopScan() {
  // Cleared before anything can fail, so even a failed stop prevents the restart at the end of the
  // enumeration.
  scan_requested_ = false;
  // Stopping when no scan exists counts as success.
  if (!device_watcher_) return std::nullopt;
  try {
    *log_ << "StoppingScan, CurrentState: " << StatusName(device_watcher_->Status()) << std::endl;
    if (device_watcher_->Status() == os::DeviceWatcherStatus::started) device_watcher_->Stop();
    // If this or Stop throws, the watcher and known_devices_ stay in place for another attempt. A
    // stopped event that is already queued finds no watcher and is ignored.
    device_watcher_->RemoveHandlers();
    device_watcher_.reset();
    known_devices_.clear();
    return std::nullopt;
  } catch (...) {
    return ScanFailure(*log_, std::current_exception());
  }
}

ErrorOr<bool> KelvaroPlugin::IsScanning() {
  if (!device_watcher_) return false;
  const auto status = device_watcher_->Status();
  *log_ << "CurrentState: " << StatusName(status) << std::endl;
  // A watcher counts as scanning in each state but stopped, so enumerationCompleted and stopping
  // also give true.
  return status != os::DeviceWatcherStatus::stopped;
}

ErrorOr<std::vector<BluetoothDevice>> KelvaroPlugin::GetPairedDevices() {
  try {
    std::vector<BluetoothDevice> devices;
    for (const auto& record : bluetooth_->PairedClassicDevices()) {
      // The inner try limits a bad record to itself; a failure of the query reaches the outer
      // handlers and replaces the whole list with an error.
      try {
        devices.push_back(ToBluetoothDevice(record));
      } catch (const std::exception&) {
        // A record that cannot be read is left out of the list.
      }
    }
    return devices;
  } catch (const os::OsError& error) {
    *log_ << "GetPairedDevices: " << error.Message() << " ErrorCode: " << error.Code() << std::endl;
    return SystemFailure(error);
  } catch (...) {
    *log_ << "Unknown error GetPairedDevices" << std::endl;
    return ChannelError("Unknown error", "");
  }
}

// ---- Pairing ----

void KelvaroPlugin::Pair(const std::string& address, std::function<void(ErrorOr<bool>)> result) {
  const bool system_ui = IsWindows11OrLater(*bluetooth_);
  // Requests arrive on a system worker thread; they are answered on the UI thread, where the PIN
  // windows live.
  os::PairingRequestedHandler on_request =
      [this, poster = poster_](std::shared_ptr<os::PairingRequest> request) {
        // The task holds a share of the request, which keeps it alive until the UI thread handles
        // it. `this` is a plain pointer here and relies on the destructor closing the poster.
        poster->Post([this, request] { OnPairingRequested(request); });
      };
  pellora::spawn(*loop_, PairFlow(bluetooth_, log_, alive_, system_ui, address,
                                  std::move(on_request), std::move(result)));
}

// Everything the flow needs is passed by value and lives in the coroutine frame. It uses no member
// of the plug-in, because the plug-in may be destroyed during any co_await.
pellora::Task<void> KelvaroPlugin::PairFlow(std::shared_ptr<os::Bluetooth> bluetooth,
                                            std::ostream* log, std::weak_ptr<void> alive,
                                            bool system_ui, std::string address,
                                            os::PairingRequestedHandler on_request,
                                            std::function<void(ErrorOr<bool>)> result) {
  std::optional<ErrorOr<bool>> reply;
  try {
    const auto device = co_await bluetooth->DeviceFromAddress(ParsePairingAddress(address));
    // Once the plug-in is gone the flow ends without calling `result`.
    if (alive.expired()) co_return;
    if (!device) {
      reply.emplace(ChannelError("Device not found", ""));
    } else if (device->paired) {
      // A device that is already paired is a success, and no pairing is started.
      reply.emplace(true);
    } else if (!device->can_pair) {
      reply.emplace(ChannelError("Device is not pairable", ""));
    } else if (system_ui) {
      // The system's own pairing interface asks the user whatever the device needs.
      const auto status = co_await bluetooth->PairWithSystemUi(*device);
      if (alive.expired()) co_return;
      *log << "PairLog: Received pairing status" << os::PairingStatusName(status) << std::endl;
      reply.emplace(status == os::PairingResultStatus::paired);
    } else {
      *log << "PairLog: Trying to pair" << std::endl;
      // While this pairing is awaited, the system's requests arrive through `on_request` and are
      // answered in OnPairingRequested. A status other than paired yields false, not an error.
      auto pairing = bluetooth->PairCustom(*device, kAllPairingKinds, device->protection_level,
                                           std::move(on_request));
      const auto status = co_await std::move(pairing);
      if (alive.expired()) co_return;
      *log << "PairLog: Got Pair Result" << std::endl;
      *log << "PairLog: Received pairing status" << os::PairingStatusName(status) << std::endl;
      reply.emplace(status == os::PairingResultStatus::paired);
    }
  } catch (const os::OsError& error) {
    LogPairingFailure(*log, error);
    reply.emplace(SystemFailure(error));
  } catch (...) {
    *log << "PairLog: Unknown error" << std::endl;
    // An unknown exception is reported as "not paired", whereas a system error above keeps its
    // code and text.
    reply.emplace(false);
  }
  // Needed for the catch paths too: a co_await that ends in an exception skips the checks that
  // follow it.
  if (alive.expired()) co_return;
  // `reply` is filled on each path that gets here, by a branch or by a handler, so dereferencing
  // it is valid.
  result(std::move(*reply));
}

void KelvaroPlugin::OnPairingRequested(std::shared_ptr<os::PairingRequest> request) {
  // The PIN itself is never written to the log.
  std::ostream* log = log_;
  *log << "PairLog: Got PairingRequest" << std::endl;
  if (request->Kind() == os::kProvidePin) {
    *log << "PairLog: Trying to get pin from user" << std::endl;
    // The callback captures the log and a share of the request but not `this`, so the prompt may
    // return long after this method has ended.
    pin_prompt_->GetPin([log, request](std::string pin) {
      *log << "PairLog: Got Pin: " << std::endl;
      request->AcceptWithPin(pin);
    });
    return;
  }
  const std::string pin = request->Pin();
  // With no PIN there is nothing to compare, so the request is accepted without asking the user.
  if (pin.empty()) {
    *log << "PairLog: Accepting pair without pin" << std::endl;
    request->Accept();
    return;
  }
  *log << "PairLog: Got pair request with pin: " << std::endl;
  // Display and match requests that carry a PIN are treated alike: the user confirms the shown
  // PIN, and the same PIN is sent back with the acceptance.
  pin_prompt_->ConfirmPin(pin, [log, request, pin](bool accepted) {
    if (accepted) {
      *log << "PairLog: Pair Accepted by User" << std::endl;
      request->AcceptWithPin(pin);
    } else {
      // Left unanswered: the system ends the pairing without it.
      *log << "PairLog: Pair Rejected by User" << std::endl;
    }
  });
}

void KelvaroPlugin::Unpair(const std::string& address,
                           std::function<void(std::optional<ChannelError>)> result) {
  pellora::spawn(*loop_, UnpairFlow(this, alive_, address, std::move(result)));
}

pellora::Task<void> KelvaroPlugin::UnpairFlow(
    KelvaroPlugin* self, std::weak_ptr<void> alive, std::string address,
    std::function<void(std::optional<ChannelError>)> result) {
  // Copied before the first co_await; `self` is not touched afterwards, since the plug-in may be
  // destroyed during a wait.
  const std::shared_ptr<os::Bluetooth> bluetooth = self->bluetooth_;
  std::ostream* log = self->log_;
  // Stays empty on success, so only the failing branches fill it.
  std::optional<ChannelError> reply;
  try {
    const auto device = co_await bluetooth->DeviceFromAddress(ParsePairingAddress(address));
    if (alive.expired()) co_return;
    if (!device) {
      reply.emplace("Device not found", "");
    } else if (!device->paired) {
      reply.emplace("Device is not paired", "");
    } else {
      const auto status = co_await bluetooth->Unpair(*device);
      if (alive.expired()) co_return;
      // Unpaired, and any value the system reports that is not listed, is no failure.
      switch (status) {
        case os::UnpairingResultStatus::alreadyUnpaired:
          reply.emplace("Device is already unpaired", "");
          break;
        case os::UnpairingResultStatus::operationAlreadyInProgress:
          reply.emplace("OperationAlreadyInProgress", "");
          break;
        case os::UnpairingResultStatus::accessDenied:
          reply.emplace("Access denied", "");
          break;
        case os::UnpairingResultStatus::failed:
          reply.emplace("Failed to unpair device", "");
          break;
        default:
          break;
      }
    }
  } catch (const os::OsError& error) {
    LogPairingFailure(*log, error);
    reply = SystemFailure(error);
  } catch (...) {
    *log << "PairLog: Unknown error" << std::endl;
    reply.emplace("Failed to unpair", "");
  }
  // Also covers a wait that ended in an exception and so skipped the checks above.
  if (alive.expired()) co_return;
  result(std::move(reply));
}

// ---- Device picker ----

void KelvaroPlugin::ShowBluetoothAccessoryPicker(
    const pellora::engine::List&, std::function<void(std::optional<ChannelError>)> result) {
  ShowDevicePicker(std::move(result));
}

void KelvaroPlugin::ShowDevicePicker(std::function<void(std::optional<ChannelError>)> result) {
  // A failure escaping this detached flow ends the process.
  pellora::spawn(*loop_, PickerFlow(this, alive_, std::move(result)));
}

pellora::Task<void> KelvaroPlugin::PickerFlow(
    KelvaroPlugin* self, std::weak_ptr<void> alive,
    std::function<void(std::optional<ChannelError>)> result) {
  const std::shared_ptr<os::Bluetooth> bluetooth = self->bluetooth_;
  std::ostream* log = self->log_;
  std::optional<os::DeviceInformation> picked;
  // Stored rather than answered in the handler, so that `result` is called only after the `alive`
  // check below.
  std::optional<ChannelError> failure;
  try {
    if (bluetooth->HasDevicePicker()) {
      picked = co_await bluetooth->PickSingleDevice(kPickerRect);
    } else {
      // Used when the system has no picker of its own. It returns the same kind of record, so the
      // steps below do not depend on which picker ran.
      picked = co_await self->PickWithOwnWindow();
    }
  } catch (const os::OsError& error) {
    // A system that cannot show or feed the picker is an answer, not a reason to end the process.
    *log << "DevicePicker: " << error.Message() << " ErrorCode: " << error.Code() << std::endl;
    failure = SystemFailure(error);
  }
  // `self` is used again further down, so this check must stay between the wait and that use.
  if (alive.expired()) co_return;
  if (failure) {
    result(std::move(failure));
    co_return;
  }
  if (!picked) {
    result(ChannelError("No device selected", ""));
    co_return;
  }
  // An id ending in "-aa:bb:cc:dd:ee:ff" gives "aa:bb:cc:dd:ee:ff", the form Pair parses. Pair
  // then looks the device up again, and `result` is answered only when that pairing ends.
  const std::string address = AddressAfterLastDash(picked->id);
  *log << "Selected device " << address << " Pairing.." << std::endl;
  self->Pair(address, PickerPairReply(log, std::move(result)));
}

pellora::Task<std::optional<os::DeviceInformation>> KelvaroPlugin::PickWithOwnWindow() {
  // Returning no device makes PickerFlow answer "No device selected", the same as when the user
  // cancels.
  if (!CanShowOwnWindows()) {
    *log_ << "DevicePicker: Failed to create window" << std::endl;
    co_return std::nullopt;
  }
  // Shared by this flow, the watcher's handlers and their queued tasks, so a task that runs after
  // the picker has ended still finds a valid session.
  auto session = std::make_shared<PickerSession>();
  const auto watcher = bluetooth_->CreateDeviceWatcher(os::DeviceSelector::unpairedClassic,
                                                       PickerHandlers(session, poster_));
  pellora::Completer<std::optional<std::string>> chosen(*loop_);
  // Opened before the watcher starts, so the first devices found already have a window to appear
  // in.
  session->window = OpenPickerWindow(chosen);
  try {
    watcher->Start();
  } catch (...) {
    // Without discovery the list would stay empty, so the window is closed and the failure passed
    // on; PickerFlow turns a system error into the reply.
    session->window->Close();
    throw;
  }
  session->window->Show();
  const std::optional<std::string> id = co_await chosen;
  // The plug-in may have been destroyed while the window was open, so from here on only locals are
  // used.
  EndWatcher(*watcher);
  if (!id) co_return std::nullopt;
  const auto known = session->found.find(*id);
  if (known != session->found.end()) co_return known->second;
  // The chosen device can disappear from `found` before this flow resumes. A record holding just
  // the id is enough, because PickerFlow reads nothing else from it.
  co_return os::DeviceInformation{*id, {}, false, {}};
}

void RegisterWithRegistrar(pellora::engine::PluginRegistrar& registrar,
                           std::shared_ptr<os::Bluetooth> bluetooth,
                           std::shared_ptr<PinPrompt> pin_prompt) {
  auto& messenger = registrar.messenger();
  auto plugin = std::make_unique<KelvaroPlugin>(registrar, std::move(bluetooth), LogSink(),
                                                std::move(pin_prompt));
  // The handlers keep plain pointers to the plug-in and its serial manager. Passing the unique_ptr
  // to the registrar below changes the owner but not the object's address, so they stay valid; the
  // setup has to come first because `plugin` is empty after the move.
  AccessoryPlatformChannel::SetUp(messenger, plugin.get());
  SetAccessoryCallbackChannel(std::make_unique<AccessoryCallbackChannel>(messenger));
  kelvaro_serial::BluetoothSerialPlatformChannel::SetUp(messenger, &plugin->SerialManager());
  registrar.addPlugin(std::move(plugin));
}

}  // namespace kelvaro
