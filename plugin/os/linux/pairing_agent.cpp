/*
 * Answers the questions BlueZ asks while one device is being paired, by turning them into requests
 * that a handler may answer later and from another thread. handleMessage checks the sender and the
 * device, then passes the question to Ask, which refuses a kind that was not offered or queues an
 * AgentRequest on the agent's own thread. The request keeps the D-Bus call, so unless the call was
 * answered on arrival, its reply goes out when the handler accepts the request or drops the last
 * reference to it. An atomic flag in the request lets a single outcome through: an answer, a
 * refusal or a withdrawal by Cancel.
 */
#include "plugin/os/linux/pairing_agent.h"

#include <QDBusConnectionInterface>
#include <QDBusObjectPath>
#include <QDBusPendingCall>
#include <atomic>
#include <cstdio>

#include "plugin/os/linux/bluez_objects.h"
#include "plugin/os/linux/dbus_call.h"

namespace kelvaro::os::bluez {

namespace {

constexpr const char* kAgentInterface = "org.bluez.Agent1";
const QString kRejected = QStringLiteral("org.bluez.Error.Rejected");

// What BlueZ expects back for a request.
enum Answer { kNothing = 0, kPinCode = 1, kPasskey = 2, kAtOnce = 3 };

// Pads with leading zeros, since a passkey is a number on the bus but six digits on a display: 42
// becomes "000042".
std::string SixDigits(std::uint32_t passkey) {
  char text[16];
  std::snprintf(text, sizeof text, "%06u", passkey);
  return text;
}

}  // namespace

// One question of BlueZ, answered from any thread. BlueZ waits for the reply to its method
// call; a request released without an answer refuses it, which ends the pairing. For
// DisplayPasskey, which BlueZ does not wait on, a refusal cancels the pairing instead.
class AgentRequest final : public PairingRequest {
 public:
  AgentRequest(QDBusConnection bus, QDBusMessage call, PairingKind kind, std::string pin,
               int answer, QString device_path)
      : bus_(std::move(bus)),
        call_(std::move(call)),
        kind_(kind),
        pin_(std::move(pin)),
        answer_(answer),
        device_path_(std::move(device_path)) {}

  // Dropping the last reference is itself an answer. The exchange makes this a no-op once the
  // request was accepted or withdrawn, so BlueZ does not get a second reply to the same call.
  ~AgentRequest() override {
    if (answered_.exchange(true)) return;
    if (answer_ == kAtOnce) {
      bus_.asyncCall(BluezCall(device_path_, kDeviceInterface, "CancelPairing"));
    } else {
      bus_.send(call_.createErrorReply(kRejected, QStringLiteral("Rejected by the user")));
    }
  }

  PairingKind Kind() const override { return kind_; }
  std::string Pin() const override { return pin_; }

  void Accept() override {
    if (answered_.exchange(true)) return;
    // The call had its reply on arrival, so agreeing sends nothing and the pairing simply goes on.
    if (answer_ == kAtOnce) return;
    if (answer_ == kNothing) {
      bus_.send(call_.createReply());
    } else {
      // A PIN or passkey is asked for: accepting without one refuses.
      bus_.send(call_.createErrorReply(kRejected, QStringLiteral("No PIN was given")));
    }
  }

  void AcceptWithPin(const std::string& pin) override {
    // This must come before answered_ is set: Accept claims the flag itself and would do nothing
    // if it were already taken.
    if (answer_ != kPinCode && answer_ != kPasskey) {
      Accept();
      return;
    }
    if (answered_.exchange(true)) return;
    if (answer_ == kPinCode) {
      // Legacy PIN codes are 1 to 16 characters.
      if (pin.empty() || pin.size() > 16) {
        bus_.send(call_.createErrorReply(kRejected, QStringLiteral("Invalid PIN")));
        return;
      }
      bus_.send(call_.createReply(QString::fromStdString(pin)));
      return;
    }
    // A passkey is one to six decimal digits, sent as a number, so leading zeros drop out: "0420"
    // runs through 0, 4, 42 and ends at 420. A bad character or a seventh digit clears ok for
    // good, and whatever the sum holds by then is discarded.
    bool ok = !pin.empty() && pin.size() <= 6;
    std::uint32_t passkey = 0;
    for (const char digit : pin) {
      ok = ok && digit >= '0' && digit <= '9';
      passkey = passkey * 10 + static_cast<std::uint32_t>(digit - '0');
    }
    if (!ok) {
      bus_.send(call_.createErrorReply(kRejected, QStringLiteral("Invalid passkey")));
      return;
    }
    bus_.send(call_.createReply(QVariant::fromValue(passkey)));
  }

  // BlueZ withdrew the question: later answers go nowhere.
  void Withdraw() { answered_ = true; }

 private:
  QDBusConnection bus_;
  // Kept whole because a D-Bus reply is built from the call it answers, which may be long after
  // handleMessage has returned.
  QDBusMessage call_;
  PairingKind kind_;
  std::string pin_;
  int answer_;
  QString device_path_;
  // Claimed with exchange by whoever comes first: of two threads answering at once, one reads
  // false and sends, the other reads true and leaves.
  std::atomic<bool> answered_{false};
};

PairingAgent::PairingAgent(QDBusConnection bus, QString path, QString device_path, unsigned kinds,
                           PairingRequestedHandler on_request)
    : bus_(std::move(bus)),
      path_(std::move(path)),
      device_path_(std::move(device_path)),
      kinds_(kinds),
      on_request_(std::move(on_request)) {}

PairingAgent::~PairingAgent() {
  // Requests still queued are delivered before the thread ends; the rest is the holders' to
  // answer or release.
  requests_.reset();
}

void PairingAgent::Reject(const QDBusMessage& message, const char* text) {
  bus_.send(message.createErrorReply(kRejected, QString::fromUtf8(text)));
}

void PairingAgent::Ask(const QDBusMessage& message, PairingKind kind, std::string pin, int answer) {
  // kinds_ is a set of bits, one test per question. When the call was already answered (kAtOnce)
  // an error reply is no longer possible, so the refusal has to cancel the pairing on the device
  // instead.
  if ((kinds_ & kind) == 0 || !on_request_) {
    if (answer == kAtOnce) {
      bus_.asyncCall(BluezCall(device_path_, kDeviceInterface, "CancelPairing"));
    } else {
      Reject(message, "This kind of pairing is not offered");
    }
    return;
  }
  auto request =
      std::make_shared<AgentRequest>(bus_, message, kind, std::move(pin), answer, device_path_);
  {
    std::lock_guard lock(mutex_);
    // The list holds weak references, so it does not keep a request alive and dropping it still
    // refuses. Dead entries are cleared here, or they would pile up until the next Cancel.
    std::erase_if(open_, [](const auto& open) { return open.expired(); });
    open_.push_back(request);
  }
  // The handler gets the only lasting strong reference: if it returns without keeping the request,
  // the request is destroyed and so refused.
  requests_->Post([handler = on_request_, request = std::move(request)]() mutable {
    handler(std::move(request));
  });
}

bool PairingAgent::handleMessage(const QDBusMessage& message, const QDBusConnection&) {
  if (message.interface() != QLatin1String(kAgentInterface)) return false;
  const QString member = message.member();
  // The sender of a message is known by its unique bus name, so the well-known service name is
  // first resolved to its current owner and the two are compared. With no owner, nobody matches.
  const QDBusReply<QString> owner = bus_.interface()->serviceOwner(QLatin1String(kService));
  if (!owner.isValid() || owner.value() != message.service()) {
    Reject(message, "Only BlueZ may call this agent");
    return true;
  }
  const QList<QVariant> arguments = message.arguments();
  if (member == u"Release") {
    bus_.send(message.createReply());
    return true;
  }
  if (member == u"Cancel") {
    std::vector<std::weak_ptr<AgentRequest>> open;
    {
      std::lock_guard lock(mutex_);
      // Taken out under the lock and withdrawn outside it, so the lock is held only for the swap.
      // A request whose holder has let go fails to lock and is skipped.
      open.swap(open_);
    }
    for (const auto& weak : open) {
      if (const auto request = weak.lock()) request->Withdraw();
    }
    bus_.send(message.createReply());
    return true;
  }
  // A missing argument gives an empty path, which is then compared like any other and refused if
  // it differs from the device being paired.
  const QString device =
      arguments.isEmpty() ? QString() : arguments.at(0).value<QDBusObjectPath>().path();
  if (device != device_path_) {
    // Questions about other devices are not ours to answer while this pairing runs.
    Reject(message, "Not the device being paired");
    return true;
  }
  if (member == u"RequestPinCode") {
    Ask(message, kProvidePin, {}, kPinCode);
  } else if (member == u"RequestPasskey") {
    Ask(message, kProvidePin, {}, kPasskey);
  } else if (member == u"DisplayPinCode" && arguments.size() >= 2) {
    // No reply is sent here, although BlueZ only asks for a display: it goes out as an empty reply
    // once the user confirms the PIN.
    Ask(message, kConfirmPinMatch, arguments.at(1).toString().toStdString(), kNothing);
  } else if (member == u"DisplayPasskey" && arguments.size() >= 3) {
    // BlueZ calls this again for every key typed on the device; the first call shows the PIN.
    bus_.send(message.createReply());
    if (arguments.at(2).toUInt() == 0) {
      Ask(message, kConfirmPinMatch, SixDigits(arguments.at(1).toUInt()), kAtOnce);
    }
  } else if (member == u"RequestConfirmation" && arguments.size() >= 2) {
    Ask(message, kConfirmPinMatch, SixDigits(arguments.at(1).toUInt()), kNothing);
  } else if (member == u"RequestAuthorization") {
    Ask(message, kConfirmOnly, {}, kNothing);
  } else if (member == u"AuthorizeService") {
    // We offer no service of our own to the device.
    Reject(message, "No service is offered");
  } else {
    return false;
  }
  return true;
}

QString PairingAgent::introspect(const QString&) const {
  return QStringLiteral(
      "<interface name=\"org.bluez.Agent1\">"
      "<method name=\"Release\"/>"
      "<method name=\"RequestPinCode\"><arg type=\"o\" direction=\"in\"/>"
      "<arg type=\"s\" direction=\"out\"/></method>"
      "<method name=\"DisplayPinCode\"><arg type=\"o\" direction=\"in\"/>"
      "<arg type=\"s\" direction=\"in\"/></method>"
      "<method name=\"RequestPasskey\"><arg type=\"o\" direction=\"in\"/>"
      "<arg type=\"u\" direction=\"out\"/></method>"
      "<method name=\"DisplayPasskey\"><arg type=\"o\" direction=\"in\"/>"
      "<arg type=\"u\" direction=\"in\"/><arg type=\"q\" direction=\"in\"/></method>"
      "<method name=\"RequestConfirmation\"><arg type=\"o\" direction=\"in\"/>"
      "<arg type=\"u\" direction=\"in\"/></method>"
      "<method name=\"RequestAuthorization\"><arg type=\"o\" direction=\"in\"/></method>"
      "<method name=\"AuthorizeService\"><arg type=\"o\" direction=\"in\"/>"
      "<arg type=\"s\" direction=\"in\"/></method>"
      "<method name=\"Cancel\"/>"
      "</interface>");
}

}  // namespace kelvaro::os::bluez
