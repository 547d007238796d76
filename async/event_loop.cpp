#include "async/event_loop.h"

#include <vector>

namespace pellora {

EventLoop::EventLoop() = default;

void EventLoop::beginElsewhere() {
  ++elsewhere_;
}

void EventLoop::endElsewhere() {
  --elsewhere_;
  elsewhereEnded();
}

EventLoop::~EventLoop() {
  // A derived loop has called shutdown() already; this only covers the base's own state.
  shutdown();
}

void EventLoop::adopt(std::coroutine_handle<> root) {
  detached_.insert(root.address());
}

void EventLoop::release(std::coroutine_handle<> root) {
  detached_.erase(root.address());
}

void EventLoop::shutdown() {
  if (shutDown_) return;
  shutDown_ = true;
  workers_.stop();
  // Destroying a root may, through the frames it owns, release other roots; take them one at a
  // time until none is left.
  while (!detached_.empty()) {
    void* address = *detached_.begin();
    detached_.erase(detached_.begin());
    std::coroutine_handle<>::from_address(address).destroy();
  }
}

}  // namespace pellora
