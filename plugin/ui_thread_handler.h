#pragma once

#include <cstdint>
#include <functional>
#include <list>
#include <mutex>
#include <optional>

#include "engine/plugin_registrar.h"
#include "engine/window_messages.h"

namespace kelvaro {

// The private window message that wakes a UiThreadHandler (the application range + 0x1D7). Its
// word parameter is 0 and its long parameter the address of the handler that posted it, so
// several handlers on one window each drain only their own queue.
inline constexpr std::uint32_t UI_TASK_MESSAGE = 0x81D7;

// Carries work from any thread to the UI thread: a posted task runs on the UI thread, through a
// wake-up message to the host's top-level window. The window is learned from the first message
// the window delivers to this handler's delegate; tasks posted before that wait for it.
class UiThreadHandler {
 public:
  // Registers the handler's window-message delegate with `registrar`, which must outlive it.
  explicit UiThreadHandler(pellora::engine::PluginRegistrar& registrar);
  // Unregisters the delegate; tasks still queued are dropped without running.
  ~UiThreadHandler();
  UiThreadHandler(const UiThreadHandler&) = delete;
  UiThreadHandler& operator=(const UiThreadHandler&) = delete;

  // Queues `task` to run on the UI thread after the tasks queued before it. Any thread.
  void Post(std::function<void()> task);

 private:
  std::optional<pellora::engine::LResult> HandleWindowMessage(
      const pellora::engine::WindowHandle& window, std::uint32_t message,
      pellora::engine::WParam wparam, pellora::engine::LParam lparam);
  void WakeUp();
  pellora::engine::LParam Self() const { return reinterpret_cast<pellora::engine::LParam>(this); }

  pellora::engine::PluginRegistrar* registrar_;
  int delegate_id_ = 0;
  // Guarded by mutex_ together with the queue: posting threads read the window to wake it.
  pellora::engine::WindowHandle window_;
  std::list<std::function<void()>> queue_;
  std::mutex mutex_;
};

}  // namespace kelvaro
