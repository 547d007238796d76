#include "plugin/os/linux/discovery_session.h"

#include <QDBusPendingCallWatcher>

#include "plugin/os/linux/bluez_errors.h"
#include "plugin/os/linux/bluez_objects.h"
#include "plugin/os/linux/dbus_call.h"

namespace kelvaro::os::bluez {

DiscoverySession::DiscoverySession(QDBusConnection bus, std::shared_ptr<pellora::EventLoop> loop)
    : bus_(std::move(bus)), loop_(std::move(loop)) {}

DiscoverySession::~DiscoverySession() {
  // Nobody is left to wait for the answer; BlueZ also ends the session when we leave the bus.
  if (state_ == State::running || state_ == State::starting) {
    bus_.asyncCall(BluezCall(adapter_, kAdapterInterface, "StopDiscovery"));
  }
}

void DiscoverySession::Acquire(const QString& adapter_path, Started started) {
  ++holds_;
  if (state_ == State::idle) adapter_ = adapter_path;
  if (state_ == State::running) {
    loop_->post([started = std::move(started)] { started(true); });
    return;
  }
  waiting_.push_back(std::move(started));
  Advance();
}

void DiscoverySession::Release() {
  if (holds_ > 0) --holds_;
  if (holds_ > 0) return;
  // Decided on the next turn: a hold taken again on this one (a watcher replaced by a fresh one
  // at the end of each pass) keeps discovery running, without a stop and a start in between.
  std::weak_ptr<DiscoverySession> weak = weak_from_this();
  loop_->post([weak] {
    if (const auto session = weak.lock()) session->Advance();
  });
}

void DiscoverySession::Tell(bool ok) {
  for (auto& started : std::exchange(waiting_, {})) {
    loop_->post([started = std::move(started), ok] { started(ok); });
  }
}

void DiscoverySession::Advance() {
  if (state_ == State::idle && holds_ > 0) {
    state_ = State::starting;
    QVariantMap filter;
    filter.insert(QStringLiteral("Transport"), QStringLiteral("auto"));
    // A filter BlueZ does not take still leaves plain discovery, which finds both kinds.
    Call("SetDiscoveryFilter", filter, [](DiscoverySession& session, bool, bool) {
      session.Call("StartDiscovery", {}, [](DiscoverySession& started, bool ok, bool busy) {
        // Refused as in progress: BlueZ holds a session for this client already, which can
        // only be one made on this connection outside the back-end; discovery runs.
        const bool running = ok || busy;
        started.state_ = running ? State::running : State::idle;
        started.Tell(running);
        if (!running) {
          // The holders of a failed start let go in their own time; a later hold tries again.
          return;
        }
        started.Advance();
      });
    });
  } else if (state_ == State::running && holds_ == 0) {
    state_ = State::stopping;
    Call("StopDiscovery", {}, [](DiscoverySession& session, bool, bool) {
      // Stopped, or ended anyway: the adapter or the service went away.
      session.state_ = State::idle;
      session.Advance();
    });
  }
}

void DiscoverySession::Call(const char* method, QVariantMap filter,
                            std::function<void(DiscoverySession&, bool ok, bool busy)> then) {
  QDBusMessage call = BluezCall(adapter_, kAdapterInterface, method);
  if (!filter.isEmpty()) call << filter;
  auto* pending = new QDBusPendingCallWatcher(bus_.asyncCall(call));
  std::weak_ptr<DiscoverySession> weak = weak_from_this();
  QObject::connect(pending, &QDBusPendingCallWatcher::finished, pending,
                   [weak, pending, then = std::move(then)] {
                     pending->deleteLater();
                     const bool ok = !pending->isError();
                     const bool busy =
                         !ok && CodeOfErrorName(pending->error().name()) == kInProgress;
                     if (const auto session = weak.lock()) then(*session, ok, busy);
                   });
}

}  // namespace kelvaro::os::bluez
