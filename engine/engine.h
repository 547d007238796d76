#pragma once

#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "async/event_loop.h"
#include "engine/app_module.h"
#include "engine/binary_messenger.h"
#include "engine/engine_view.h"
#include "engine/plugin_registrar.h"
#include "engine/project.h"
#include "engine/window_messages.h"

namespace pellora::engine {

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

}  // namespace pellora::engine
