#pragma once

#include <QDBusConnection>
#include <QDBusPendingCall>
#include <memory>
#include <optional>

#include "async/event_loop.h"
#include "async/task.h"
#include "plugin/os/linux/pairing_agent.h"

namespace kelvaro::os::bluez {

// Our pairing agent, exported on the bus and registered with BlueZ's AgentManager1 (capability
// KeyboardDisplay) for as long as this object lives, so that BlueZ asks us and not the desktop's
// agent while a pairing runs. The constructor exports the agent and asks BlueZ to register it;
// the destructor asks BlueZ to unregister it and withdraws it from the bus, however the pairing
// ends. UI thread.
class AgentRegistration {
 public:
  // Throws OsError when the agent cannot be exported or the bus is not connected.
  AgentRegistration(QDBusConnection bus, std::unique_ptr<PairingAgent> agent);
  ~AgentRegistration();
  AgentRegistration(const AgentRegistration&) = delete;
  AgentRegistration& operator=(const AgentRegistration&) = delete;

  // Waits, resuming on `loop`, for BlueZ's answer to the registration; throws OsError when BlueZ
  // refused it. Once.
  pellora::Task<void> Registered(pellora::EventLoop& loop);

 private:
  QDBusConnection bus_;
  std::unique_ptr<PairingAgent> agent_;
  std::optional<QDBusPendingCall> registering_;
  bool refused_ = false;
};

}  // namespace kelvaro::os::bluez
