#pragma once

#include <QDBusConnection>
#include <QDBusVirtualObject>
#include <memory>
#include <mutex>
#include <vector>

#include "plugin/os/bluetooth.h"
#include "plugin/os/linux/event_thread.h"

namespace kelvaro::os::bluez {

class AgentRequest;

// Our org.bluez.Agent1 for one pairing: registered with AgentManager1 while Device1.Pair runs,
// so that BlueZ asks us and not the desktop's agent. Each BlueZ question becomes a pairing
// request handed to `onRequest` on a thread of the agent's own:
//   RequestPinCode, RequestPasskey                          → provide PIN
//   DisplayPinCode, DisplayPasskey, RequestConfirmation     → confirm PIN match (with the PIN)
//   RequestAuthorization                                    → confirm only
// Cancel withdraws the open requests. Kinds the caller did not offer are refused at once, and so
// is any call that is not from BlueZ or not about the device being paired. UI thread.
class PairingAgent final : public QDBusVirtualObject {
 public:
  PairingAgent(QDBusConnection bus, QString path, QString device_path, unsigned kinds,
               PairingRequestedHandler on_request);
  ~PairingAgent() override;

  const QString& Path() const { return path_; }

  bool handleMessage(const QDBusMessage& message, const QDBusConnection& connection) override;
  QString introspect(const QString& path) const override;

 private:
  void Ask(const QDBusMessage& message, PairingKind kind, std::string pin, int answer);
  void Reject(const QDBusMessage& message, const char* text);

  QDBusConnection bus_;
  QString path_;
  QString device_path_;
  unsigned kinds_;
  PairingRequestedHandler on_request_;
  std::mutex mutex_;
  std::vector<std::weak_ptr<AgentRequest>> open_;
  std::unique_ptr<EventThread> requests_ = std::make_unique<EventThread>();
};

}  // namespace kelvaro::os::bluez
