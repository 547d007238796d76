#include "plugin/ui_thread_handler.h"

#include <utility>

namespace kelvaro {

using pellora::engine::LParam;
using pellora::engine::LResult;
using pellora::engine::WindowHandle;
using pellora::engine::WParam;

UiThreadHandler::UiThreadHandler(pellora::engine::PluginRegistrar& registrar)
    : registrar_(&registrar) {
  delegate_id_ = registrar_->registerTopLevelWindowProcDelegate(
      [this](const WindowHandle& window, std::uint32_t message, WParam wparam, LParam lparam) {
        return HandleWindowMessage(window, message, wparam, lparam);
      });
}

UiThreadHandler::~UiThreadHandler() {
  registrar_->unregisterTopLevelWindowProcDelegate(delegate_id_);
}

void UiThreadHandler::Post(std::function<void()> task) {
  std::lock_guard lock(mutex_);
  queue_.push_back(std::move(task));
  WakeUp();
}

void UiThreadHandler::WakeUp() {
  if (window_) pellora::engine::postWindowMessage(window_, UI_TASK_MESSAGE, 0, Self());
}

std::optional<LResult> UiThreadHandler::HandleWindowMessage(const WindowHandle& window,
                                                            std::uint32_t message, WParam,
                                                            LParam lparam) {
  {
    std::lock_guard lock(mutex_);
    if (!window_ && window) {
      // The first message tells us the window; tasks queued before it run on the wake-up.
      window_ = window;
      WakeUp();
    }
  }
  if (message == UI_TASK_MESSAGE && lparam == Self()) {
    std::list<std::function<void()>> tasks;
    {
      std::lock_guard lock(mutex_);
      tasks.swap(queue_);
    }
    // Without the lock: a task may post more, which then waits for the next wake-up.
    for (auto& task : tasks) task();
  }
  return std::nullopt;
}

}  // namespace kelvaro
