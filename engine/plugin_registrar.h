#pragma once

#include <functional>
#include <memory>
#include <vector>

#include "engine/binary_messenger.h"
#include "engine/plugin_registrar_ref.h"
#include "engine/window_messages.h"

namespace pellora::engine {

// A native plug-in as its host owns it: the host destroys it when it tears the registrar down.
class Plugin {
 public:
  Plugin() = default;
  virtual ~Plugin() = default;
  Plugin(const Plugin&) = delete;
  Plugin& operator=(const Plugin&) = delete;
};

// The engine's view of the application: the surface it draws in, shown in a top-level window.
class View {
 public:
  explicit View(WindowHandle nativeWindow) : nativeWindow_(std::move(nativeWindow)) {}

  const WindowHandle& nativeWindow() const { return nativeWindow_; }

 private:
  WindowHandle nativeWindow_;
};

// What the host offers one plug-in, named by the plug-in: the messenger its channels run on, the
// view, ownership of plug-in objects, a destruction handler, and delegates that see the messages
// of the host's top-level window. Everything here runs on the host's loop thread. The host owns
// the registrar; a plug-in keeps a pointer to it only as long as the plug-in itself lives.
class PluginRegistrar {
 public:
  PluginRegistrar(BinaryMessenger& messenger, TopLevelWindow& window, View& view);
  // Runs the destruction handler, then destroys the plug-ins, the latest added first. Delegates
  // the plug-ins left registered are removed last.
  ~PluginRegistrar();
  PluginRegistrar(const PluginRegistrar&) = delete;
  PluginRegistrar& operator=(const PluginRegistrar&) = delete;

  BinaryMessenger& messenger() const { return *messenger_; }
  View* view() const { return view_; }

  // The registrar owns `plugin` from now on.
  void addPlugin(std::unique_ptr<Plugin> plugin);

  // Called once, when the host destroys the registrar, before the plug-ins are destroyed.
  void setDestructionHandler(std::function<void()> handler);

  // `delegate` sees every message of the top-level window from the next one on. Returns an id
  // for unregistering (never 0).
  int registerTopLevelWindowProcDelegate(WindowProcDelegate delegate);
  void unregisterTopLevelWindowProcDelegate(int id);

  // The registrar as a plug-in library's C entry point receives it, and back.
  PelloraPluginRegistrarRef ref() { return reinterpret_cast<PelloraPluginRegistrarRef>(this); }
  static PluginRegistrar& fromRef(PelloraPluginRegistrarRef ref) {
    return *reinterpret_cast<PluginRegistrar*>(ref);
  }

 private:
  BinaryMessenger* messenger_;
  TopLevelWindow* window_;
  View* view_;
  std::function<void()> destructionHandler_;
  std::vector<std::unique_ptr<Plugin>> plugins_;
  std::vector<int> delegates_;
};

}  // namespace pellora::engine
