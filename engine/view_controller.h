#pragma once

#include <QPointer>
#include <QWidget>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "async/event_loop.h"
#include "engine/app_module.h"
#include "engine/binary_messenger.h"
#include "engine/plugin_registrar.h"
#include "engine/project.h"
#include "engine/window_messages.h"

namespace pellora::engine {

// The window message a host sends when the system's fonts changed.
inline constexpr std::uint32_t kFontChangeMessage = 0x001D;

// The surface the application draws into. A frame counts once the application has put its
// content in: the next-frame callbacks run after the first such frame is drawn (on screen, or,
// while the window is still hidden, into an offscreen picture).
class EngineView final : public QWidget {
 public:
  explicit EngineView(QWidget* parent = nullptr);

  // `callback` runs once, on a later turn of the loop, after the next frame is drawn.
  void addNextFrameCallback(std::function<void()> callback);
  // Draws a frame now: on screen when visible, otherwise into an offscreen picture.
  void forceRedraw();
  // Frames drawn with content so far.
  int framesDrawn() const { return frames_; }

 protected:
  void paintEvent(QPaintEvent* event) override;
  void childEvent(QChildEvent* event) override;

 private:
  bool hasContent() const;
  void frameDrawn();

  std::vector<std::function<void()>> nextFrame_;
  int frames_ = 0;
  bool redrawQueued_ = false;
};

// The engine: the messenger the plug-ins' channels run on, the top-level window as far as its
// messages go, a registrar per plug-in name, and the application module it loaded and started.
class Engine {
 public:
  Engine(EventLoop& loop, EngineView& view);
  // Ends the application, then destroys the registrars (and their plug-ins), the latest first.
  ~Engine();
  Engine(const Engine&) = delete;
  Engine& operator=(const Engine&) = delete;

  // Loads the project's application module and starts it. False, with the reason, on failure.
  bool run(const Project& project, std::string& error);
  bool running() const { return module_ != nullptr; }

  // The registrar of the plug-in called `name` (made on first use); null unless running.
  PluginRegistrar* registrarForPlugin(std::string_view name);
  // Takes the system's fonts anew and redraws.
  void reloadSystemFonts();
  // `callback` runs once after the next frame is drawn.
  void setNextFrameCallback(std::function<void()> callback);

  BinaryMessenger& messenger() { return messenger_; }
  TopLevelWindow& window() { return window_; }
  View& view() { return view_; }

 private:
  EngineView& surface_;
  BinaryMessenger messenger_;
  TopLevelWindow window_;
  View view_;
  std::vector<std::pair<std::string, std::unique_ptr<PluginRegistrar>>> registrars_;
  std::unique_ptr<AppModule> module_;
  // The UTF-8 texts the start arguments point into, kept for the application's lifetime.
  std::vector<std::string> arguments_;
  std::string assets_;
};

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
