#include "engine/window_messages.h"

#include <algorithm>
#include <mutex>

namespace pellora::engine {

namespace detail {

// What a handle shares with its window: the loop messages are delivered on while the window
// lives. Posting threads read it under the mutex; the window clears it, under the same mutex,
// when it goes.
struct WindowQueue {
  std::mutex mutex;
  EventLoop* loop = nullptr;
  // Loop thread only.
  TopLevelWindow* window = nullptr;
};

}  // namespace detail

bool postWindowMessage(const WindowHandle& window, std::uint32_t message, WParam wparam,
                       LParam lparam) {
  const auto& queue = window.queue_;
  if (!queue) return false;
  std::lock_guard lock(queue->mutex);
  if (queue->loop == nullptr) return false;
  queue->loop->post([queue, message, wparam, lparam] {
    // The window may have gone while the message waited in the loop.
    if (queue->window != nullptr) queue->window->dispatch(message, wparam, lparam);
  });
  return true;
}

TopLevelWindow::TopLevelWindow(EventLoop& loop, OwnProcessing ownProcessing)
    : queue_(std::make_shared<detail::WindowQueue>()),
      handle_(queue_),
      ownProcessing_(std::move(ownProcessing)) {
  queue_->loop = &loop;
  queue_->window = this;
}

TopLevelWindow::~TopLevelWindow() {
  std::lock_guard lock(queue_->mutex);
  queue_->loop = nullptr;
  queue_->window = nullptr;
}

int TopLevelWindow::addDelegate(WindowProcDelegate delegate) {
  const int id = nextId_++;
  delegates_.emplace_back(id, std::move(delegate));
  return id;
}

void TopLevelWindow::removeDelegate(int id) {
  std::erase_if(delegates_, [id](const auto& entry) { return entry.first == id; });
}

std::optional<LResult> TopLevelWindow::dispatch(std::uint32_t message, WParam wparam,
                                                LParam lparam) {
  // The delegates as they are now, looked up again one by one: each may change the list, or
  // even remove itself, while it runs.
  std::vector<int> ids;
  ids.reserve(delegates_.size());
  for (const auto& entry : delegates_) ids.push_back(entry.first);
  for (const int id : ids) {
    const auto found = std::find_if(delegates_.begin(), delegates_.end(),
                                    [id](const auto& entry) { return entry.first == id; });
    if (found == delegates_.end()) continue;
    // A copy, so that the delegate stays whole if it unregisters itself while it runs.
    const WindowProcDelegate delegate = found->second;
    if (auto result = delegate(handle_, message, wparam, lparam)) return result;
  }
  if (ownProcessing_) ownProcessing_(message, wparam, lparam);
  return std::nullopt;
}

void TopLevelWindow::show() {
  postWindowMessage(handle_, kShowWindowMessage, 1, 0);
}

}  // namespace pellora::engine
