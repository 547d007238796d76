#pragma once

#include <QPointer>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "async/event_loop.h"
#include "engine/engine.h"
#include "engine/engine_view.h"
#include "engine/project.h"
#include "engine/window_messages.h"

namespace pellora::engine {

// The window message a host sends when the system's fonts changed.
inline constexpr std::uint32_t kFontChangeMessage = 0x001D;

// What a host window holds of the engine: the view it shows and the engine behind it.
class ViewController {
 public:
  // A view of `width` × `height` logical pixels and an engine running the project's application
  // module; null, with the reason in `error`, when either cannot be made.
  static std::unique_ptr<ViewController> create(EventLoop& loop, int width, int height,
                                                const Project& project, std::string& error);
  // Destroys the engine (ending the application) and then the view.
  ~ViewController();
  ViewController(const ViewController&) = delete;
  ViewController& operator=(const ViewController&) = delete;

  Engine* engine() { return engine_.get(); }
  EngineView* view() { return view_; }

  void forceRedraw();
  // The top-level window's message, offered to the plug-ins' delegates first: a result means a
  // delegate handled it.
  std::optional<LResult> handleTopLevelWindowProc(std::uint32_t message, WParam wparam,
                                                  LParam lparam);

 private:
  ViewController() = default;

  QPointer<EngineView> view_;
  std::unique_ptr<Engine> engine_;
};

}  // namespace pellora::engine
