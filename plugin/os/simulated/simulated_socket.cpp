/*
 * Moves bytes between a caller's coroutines and a device's virtual printer through one
 * SimulatedLink. Connect makes the link and gives the printer two callbacks, which append to
 * `inbound` or mark the peer as gone and then wake a waiting Read; Write hands its bytes straight
 * to the printer. Close may run while a coroutine is suspended, so each of them looks at `closed_`
 * again after its wait.
 */
#include "plugin/os/simulated/simulated_socket.h"

#include <algorithm>
#include <utility>

namespace kelvaro::os {

using Bytes = std::vector<std::uint8_t>;

SimulatedSocket::SimulatedSocket(std::shared_ptr<SimulatedWorld> world)
    : world_(std::move(world)) {}

SimulatedSocket::~SimulatedSocket() {
  Close();
}

pellora::Task<void> SimulatedSocket::Connect(const SerialService& service) {
  if (closed_) Fail(failure::kClosed, failure::kClosedText);
  if (link_ || connecting_) Fail(failure::kIllegalMethodCall, failure::kIllegalMethodCallText);
  connecting_ = true;
  const auto [address, device] = world_->FindByHost(service.host_name);
  co_await SystemTime(*world_->loop,
                      device != nullptr ? device->settings.connect_time : pellora::Duration{});
  // Cleared before the outcomes below can throw, so after a failed attempt the same socket may
  // connect again.
  connecting_ = false;
  if (closed_) Fail(failure::kOperationAborted, failure::kOperationAbortedText);
  if (device == nullptr) Fail(failure::kTimedOut, failure::kTimedOutText);
  if (device->settings.connect_failure) throw *device->settings.connect_failure;
  Attach(address, *device);
}

pellora::Task<Bytes> SimulatedSocket::Read(std::size_t max_bytes) {
  // The link has room for one waiting read, so a second Read during a wait is refused.
  if (reading_ || !link_ || max_bytes == 0) {
    Fail(failure::kIllegalMethodCall, failure::kIllegalMethodCallText);
  }
  reading_ = true;
  bool waited = false;
  for (;;) {
    if (closed_) {
      reading_ = false;
      if (waited) Fail(failure::kOperationAborted, failure::kOperationAbortedText);
      Fail(failure::kClosed, failure::kClosedText);
    }
    // Bytes come before a break or the peer's end, so what was sent earlier is still read. With 5
    // bytes waiting and `max_bytes` 3, reads give 3, then 2, then an empty result once the peer
    // has closed.
    if (!link_->inbound.empty()) {
      const std::size_t count = std::min(max_bytes, link_->inbound.size());
      const auto end = link_->inbound.begin() + static_cast<std::ptrdiff_t>(count);
      Bytes bytes(link_->inbound.begin(), end);
      link_->inbound.erase(link_->inbound.begin(), end);
      reading_ = false;
      co_return bytes;
    }
    if (link_->broken) {
      reading_ = false;
      throw *link_->broken;
    }
    if (link_->peer_closed) {
      reading_ = false;
      co_return Bytes{};
    }
    pellora::Completer<void> arrival(*world_->loop);
    // Wake completes this and the loop looks at the link afresh, since a wake can mean bytes, the
    // peer's end or a Close.
    link_->arrival.emplace(arrival);
    waited = true;
    co_await arrival;
  }
}

pellora::Task<void> SimulatedSocket::Write(Bytes bytes) {
  if (closed_ || !link_) Fail(failure::kClosed, failure::kClosedText);
  const std::shared_ptr<SimulatedLink> link = link_;
  SimulatedWorld::Device& device = world_->DeviceAt(link->address);
  co_await SystemTime(*world_->loop, device.settings.store_time);
  if (closed_) Fail(failure::kOperationAborted, failure::kOperationAbortedText);
  // A scripted failure uses up one write: with `failing_stores` at 2 the next two throw and the
  // third goes on. `store_error` must be set whenever the count is above zero.
  if (device.failing_stores > 0) {
    --device.failing_stores;
    throw *device.store_error;
  }
  // A link the peer has left (or that a newer connection replaced) takes no more bytes.
  if (link->peer_closed || link->broken || device.current.lock() != link) {
    Fail(failure::kConnectionAborted, failure::kConnectionAbortedText);
  }
  device.printer->fromHost(bytes);
}

void SimulatedSocket::Close() {
  if (closed_) return;
  closed_ = true;
  if (!link_) return;
  link_->closed = true;
  link_->Wake();
  SimulatedWorld::Device& device = world_->DeviceAt(link_->address);
  // Only the link the printer talks to now may drop it; a socket already replaced would otherwise
  // cut off the newer connection.
  if (device.current.lock() == link_) {
    device.current.reset();
    device.printer->drop();
  }
}

void SimulatedSocket::Attach(BluetoothAddress address, SimulatedWorld::Device& device) {
  link_ = std::make_shared<SimulatedLink>(address);
  device.current = link_;
  ++device.connects;
  // The printer keeps the callbacks, so a strong reference here would keep the link alive after
  // its socket is gone.
  const std::weak_ptr<SimulatedLink> weak = link_;
  device.printer->connect(
      [weak](Bytes bytes) {
        const auto link = weak.lock();
        if (!link || link->closed) return;
        link->inbound.insert(link->inbound.end(), bytes.begin(), bytes.end());
        link->Wake();
      },
      [weak] {
        const auto link = weak.lock();
        if (!link) return;
        link->peer_closed = true;
        link->Wake();
      });
}

}  // namespace kelvaro::os
