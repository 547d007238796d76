#pragma once

#include <QDBusConnection>
#include <QString>
#include <QVariantMap>
#include <functional>
#include <memory>
#include <vector>

#include "async/event_loop.h"

namespace kelvaro::os::bluez {

// The one discovery session a D-Bus client may have with BlueZ, shared by every watcher and
// device search of the back-end. BlueZ keeps a single session per client: a second
// StartDiscovery is refused (InProgress), one StopDiscovery ends discovery for everyone in the
// process, and a StopDiscovery answers only once the adapter has stopped, refusing
// StartDiscovery until then. So holds are counted: discovery starts with the first hold, stops
// when the last one is let go (unless a new hold comes on the same turn of the loop), and starts
// again only after BlueZ has answered the stop.
// UI thread (the thread of `loop`).
class DiscoverySession final : public std::enable_shared_from_this<DiscoverySession> {
 public:
  // Told once whether discovery runs (true) or could not be started (false).
  using Started = std::function<void(bool ok)>;

  DiscoverySession(QDBusConnection bus, std::shared_ptr<pellora::EventLoop> loop);
  ~DiscoverySession();
  DiscoverySession(const DiscoverySession&) = delete;
  DiscoverySession& operator=(const DiscoverySession&) = delete;

  // Takes a hold on discovery on the adapter at `adapter_path`; `started` is called later, on the
  // loop, never from inside this call. Every hold is let go with Release(), failed ones too.
  void Acquire(const QString& adapter_path, Started started);
  void Release();

  int Holds() const { return holds_; }

 private:
  enum class State { idle, starting, running, stopping };
  void Advance();
  void Call(const char* method, QVariantMap filter,
            std::function<void(DiscoverySession&, bool ok, bool busy)> then);
  void Tell(bool ok);

  QDBusConnection bus_;
  std::shared_ptr<pellora::EventLoop> loop_;
  QString adapter_;
  State state_ = State::idle;
  int holds_ = 0;
  std::vector<Started> waiting_;
};

}  // namespace kelvaro::os::bluez
