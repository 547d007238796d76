/*
 * Exports a pairing agent and registers it with BlueZ without blocking. The constructor exports
 * the object first and then sends RegisterAgent, keeping the pending reply that Registered later
 * awaits. The destructor undoes both steps, but skips UnregisterAgent once Registered has seen the
 * call fail.
 */
#include "plugin/os/linux/agent_registration.h"

#include <QDBusObjectPath>
#include <utility>

#include "plugin/os/linux/bluez_errors.h"
#include "plugin/os/linux/dbus_call.h"

namespace kelvaro::os::bluez {

namespace {

QDBusMessage AgentManagerCall(const char* method, const QString& agent_path) {
  QDBusMessage call = BluezCall(QStringLiteral("/org/bluez"), "org.bluez.AgentManager1", method);
  call << QVariant::fromValue(QDBusObjectPath(agent_path));
  return call;
}

}  // namespace

AgentRegistration::AgentRegistration(QDBusConnection bus, std::unique_ptr<PairingAgent> agent)
    : bus_(std::move(bus)), agent_(std::move(agent)) {
  if (!bus_.registerVirtualObject(agent_->Path(), agent_.get())) {
    throw OsError(kOtherError, "The pairing agent could not be exported.");
  }
  // A constructor that throws never reaches the destructor, so the export made above has to be
  // withdrawn here by hand.
  if (!bus_.isConnected()) {
    bus_.unregisterObject(agent_->Path());
    throw DbusFailure(bus_.lastError());
  }
  QDBusMessage register_agent = AgentManagerCall("RegisterAgent", agent_->Path());
  register_agent << QStringLiteral("KeyboardDisplay");
  registering_ = bus_.asyncCall(register_agent);
}

AgentRegistration::~AgentRegistration() {
  if (!refused_) {
    // BlueZ's answer is not waited for: should it not take this, it forgets the agent by itself
    // when we leave the bus or it restarts.
    bus_.asyncCall(AgentManagerCall("UnregisterAgent", agent_->Path()));
  }
  bus_.unregisterObject(agent_->Path());
}

pellora::Task<void> AgentRegistration::Registered(pellora::EventLoop& loop) {
  try {
    auto reply = AwaitReply(loop, *registering_);
    co_await std::move(reply);
  } catch (const OsError&) {
    // Remembered for the destructor, which then has no registration to take back and only
    // withdraws the object.
    refused_ = true;
    throw;
  }
}

}  // namespace kelvaro::os::bluez
