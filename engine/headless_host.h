#pragma once

#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "async/event_loop.h"
#include "engine/binary_messenger.h"
#include "engine/plugin_registrar.h"
#include "engine/window_messages.h"

namespace pellora::engine {

// Hosts native plug-ins on an event loop without a window on screen: one messenger, a top-level
// window that exists only as a message queue, the view in it, and a registrar per plug-in name.
// Tests and pellora-cli run plug-ins in it exactly as the program with a window does. Loop
// thread only.
class HeadlessHost {
 public:
  explicit HeadlessHost(EventLoop& loop);
  // Destroys the registrars (and with them the plug-ins), the latest made first, then the
  // window and the messenger. No message is delivered in between.
  ~HeadlessHost();
  HeadlessHost(const HeadlessHost&) = delete;
  HeadlessHost& operator=(const HeadlessHost&) = delete;

  BinaryMessenger& messenger() { return messenger_; }
  TopLevelWindow& window() { return window_; }
  View& view() { return view_; }

  // The registrar of the plug-in called `name`, made on first use.
  PluginRegistrar& registrarForPlugin(std::string_view name);

 private:
  BinaryMessenger messenger_;
  TopLevelWindow window_;
  View view_;
  std::vector<std::pair<std::string, std::unique_ptr<PluginRegistrar>>> registrars_;
};

}  // namespace pellora::engine
