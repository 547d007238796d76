#include "plugin/os/simulated/simulated_pairing.h"

#include <mutex>
#include <optional>
#include <string>
#include <utility>

#include "async/completer.h"
#include "async/worker.h"

namespace kelvaro::os {

namespace {

// The answer to a pairing request, as the pairing waits for it.
struct RequestAnswer {
  bool accepted = false;
  std::string pin;
};

// A pairing request of a simulated device. Answering, or dropping it unanswered, hands the
// outcome to the waiting pairing on the loop.
class SimulatedRequest final : public PairingRequest {
 public:
  SimulatedRequest(pellora::EventLoop& loop, PairingKind kind, std::string pin)
      : loop_(&loop), kind_(kind), pin_(std::move(pin)), answer_(loop) {}
  ~SimulatedRequest() override { Answer(RequestAnswer{}); }

  PairingKind Kind() const override { return kind_; }
  std::string Pin() const override { return pin_; }
  void Accept() override { Answer(RequestAnswer{true, {}}); }
  void AcceptWithPin(const std::string& pin) override { Answer(RequestAnswer{true, pin}); }

  pellora::Completer<RequestAnswer> Outcome() const { return answer_; }

 private:
  void Answer(RequestAnswer answer) {
    {
      std::lock_guard lock(mutex_);
      if (answered_) return;
      answered_ = true;
    }
    loop_->post([done = answer_, answer = std::move(answer)]() mutable {
      done.complete(std::move(answer));
    });
  }

  pellora::EventLoop* loop_;
  PairingKind kind_;
  std::string pin_;
  pellora::Completer<RequestAnswer> answer_;
  std::mutex mutex_;
  bool answered_ = false;
};

// Hands one request to the caller's handler on a worker thread, as the system does, and waits for
// the answer. The handler's copy of the request is the only one left, so dropping it unanswered
// rejects the pairing.
pellora::Task<RequestAnswer> AskCaller(pellora::EventLoop& loop, PairingKind kind,
                                       std::string shown, PairingRequestedHandler handler) {
  auto request = std::make_shared<SimulatedRequest>(loop, kind, std::move(shown));
  const pellora::Completer<RequestAnswer> outcome = request->Outcome();
  // (Named, then moved: g++ 12 destroys a lambda made inside a co_await expression twice.)
  auto call = [handler = std::move(handler), request = std::move(request)]() mutable {
    handler(std::move(request));
    return 0;
  };
  co_await pellora::runOnWorker(loop, std::move(call));
  co_return co_await outcome;
}

PairingKind KindOf(PairingAsk asks) {
  switch (asks) {
    case PairingAsk::displayPin:
      return kDisplayPin;
    case PairingAsk::confirmPinMatch:
      return kConfirmPinMatch;
    case PairingAsk::providePin:
      return kProvidePin;
    default:
      return kConfirmOnly;
  }
}

// The outcome of a custom pairing, given the device's settings and the caller's answer (none when
// nothing was asked).
PairingResultStatus OutcomeOf(const SimulatedDevice& settings,
                              const std::optional<RequestAnswer>& answer) {
  if (!answer) return PairingResultStatus::paired;
  if (!answer->accepted) return PairingResultStatus::rejectedByHandler;
  if (settings.asks == PairingAsk::providePin && answer->pin != settings.pin) {
    return PairingResultStatus::authenticationFailure;
  }
  return PairingResultStatus::paired;
}

}  // namespace

pellora::Task<PairingResultStatus> PairThroughSystem(std::shared_ptr<SimulatedWorld> world,
                                                     BluetoothAddress address) {
  co_await SystemTime(*world->loop, pellora::Duration{});
  ++world->system_pairings;
  const SimulatedDevice settings = world->DeviceAt(address).settings;
  if (settings.pairing_failure) throw *settings.pairing_failure;
  if (settings.paired) co_return PairingResultStatus::alreadyPaired;
  if (settings.system_pairing_status == PairingResultStatus::paired)
    world->SetPaired(address, true);
  co_return settings.system_pairing_status;
}

pellora::Task<PairingResultStatus> PairCustomly(std::shared_ptr<SimulatedWorld> world,
                                                BluetoothAddress address, unsigned kinds,
                                                PairingRequestedHandler handler) {
  co_await SystemTime(*world->loop, pellora::Duration{});
  const SimulatedDevice settings = world->DeviceAt(address).settings;
  if (settings.pairing_failure) throw *settings.pairing_failure;
  if (settings.paired) co_return PairingResultStatus::alreadyPaired;
  const PairingKind kind = KindOf(settings.asks);
  const bool asks = settings.asks != PairingAsk::nothing;
  // A ceremony the caller does not offer cannot be held.
  if (asks && ((kinds & kind) == 0 || !handler))
    co_return PairingResultStatus::requiredHandlerNotRegistered;
  std::optional<RequestAnswer> answer;
  if (asks) {
    ++world->pairing_requests;
    const bool shows = kind == kDisplayPin || kind == kConfirmPinMatch;
    std::string shown = shows ? settings.pin : std::string();
    auto asking = AskCaller(*world->loop, kind, std::move(shown), std::move(handler));
    answer = co_await std::move(asking);
  }
  const PairingResultStatus status = OutcomeOf(settings, answer);
  if (status == PairingResultStatus::paired) world->SetPaired(address, true);
  co_return status;
}

pellora::Task<UnpairingResultStatus> UnpairDevice(std::shared_ptr<SimulatedWorld> world,
                                                  BluetoothAddress address) {
  co_await SystemTime(*world->loop, pellora::Duration{});
  const SimulatedDevice settings = world->DeviceAt(address).settings;
  if (settings.pairing_failure) throw *settings.pairing_failure;
  if (settings.unpair_status == UnpairingResultStatus::unpaired) world->SetPaired(address, false);
  co_return settings.unpair_status;
}

}  // namespace kelvaro::os
