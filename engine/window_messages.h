#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

#include "async/event_loop.h"

namespace pellora::engine {

// The parameters of a window message, sized as the desktop window system sizes them: the word
// parameter is unsigned and pointer-sized, the long parameter and the result signed and
// pointer-sized, so a long parameter can carry an address.
using WParam = std::uintptr_t;
using LParam = std::intptr_t;
using LResult = std::intptr_t;

// Message numbers the host itself sends to its top-level window.
inline constexpr std::uint32_t kShowWindowMessage = 0x0018;
// The first message number free for an application's own messages.
inline constexpr std::uint32_t kAppMessageBase = 0x8000;

class TopLevelWindow;

namespace detail {
struct WindowQueue;
}  // namespace detail

// Names a top-level window that messages can be posted to from any thread. Copies name the same
// window; a default-made handle names none. A handle may outlive its window: posting to it then
// fails, as posting to a destroyed window does.
class WindowHandle {
 public:
  WindowHandle() = default;

  explicit operator bool() const { return queue_ != nullptr; }
  friend bool operator==(const WindowHandle&, const WindowHandle&) = default;

 private:
  friend class TopLevelWindow;
  friend bool postWindowMessage(const WindowHandle& window, std::uint32_t message, WParam wparam,
                                LParam lparam);
  explicit WindowHandle(std::shared_ptr<detail::WindowQueue> queue) : queue_(std::move(queue)) {}

  std::shared_ptr<detail::WindowQueue> queue_;
};

// Queues a message for `window`; its delegates receive it on a later turn of the window's loop,
// after everything posted before it. Safe from any thread. Returns false, and posts nothing,
// when the handle names no window or the window is gone.
bool postWindowMessage(const WindowHandle& window, std::uint32_t message, WParam wparam,
                       LParam lparam);

// Sees a message of the top-level window before the host does. A result ends the message's
// processing there; no result lets it go on to the next delegate and then to the host.
using WindowProcDelegate = std::function<std::optional<LResult>(
    const WindowHandle& window, std::uint32_t message, WParam wparam, LParam lparam)>;

// The host's top-level window as far as messages go: it takes posted messages on its loop and
// hands each one to the registered delegates in the order they were registered, then to the
// host's own processing. A headless host has only this; a host with a screen window feeds the
// same object. Loop thread only, except for posting through its handle.
class TopLevelWindow {
 public:
  // The host's own processing of a message that no delegate ended.
  using OwnProcessing = std::function<void(std::uint32_t message, WParam wparam, LParam lparam)>;

  explicit TopLevelWindow(EventLoop& loop, OwnProcessing ownProcessing = {});
  // Messages still queued are dropped; later posts to the handle fail.
  ~TopLevelWindow();
  TopLevelWindow(const TopLevelWindow&) = delete;
  TopLevelWindow& operator=(const TopLevelWindow&) = delete;

  WindowHandle handle() const { return handle_; }

  // Returns an id for removeDelegate (never 0).
  int addDelegate(WindowProcDelegate delegate);
  // Unknown ids are ignored. A delegate removed while a message is being handed round does not
  // see that message if it has not yet.
  void removeDelegate(int id);

  // Hands one message to the delegates and then to the host, now. Delegates may add and remove
  // delegates, and post messages, while they run.
  std::optional<LResult> dispatch(std::uint32_t message, WParam wparam, LParam lparam);

  // Shows the window: it receives its first message (kShowWindowMessage, word parameter 1) on
  // the next turn of the loop. Until then nobody has seen the window.
  void show();

 private:
  std::shared_ptr<detail::WindowQueue> queue_;
  WindowHandle handle_;
  OwnProcessing ownProcessing_;
  int nextId_ = 1;
  std::vector<std::pair<int, WindowProcDelegate>> delegates_;
};

}  // namespace pellora::engine
