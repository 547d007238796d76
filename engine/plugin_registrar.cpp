/*
 * Owns a plug-in's objects and records the ids of window delegates registered through it, so that
 * teardown can remove those left over.
 */
#include "engine/plugin_registrar.h"

#include <algorithm>
#include <utility>

namespace pellora::engine {

PluginRegistrar::PluginRegistrar(BinaryMessenger& messenger, TopLevelWindow& window, View& view)
    : messenger_(&messenger), window_(&window), view_(&view) {}

// The plug-ins go inside the body, while the members are still alive, so their destructors can
// still unregister delegates here.
PluginRegistrar::~PluginRegistrar() {
  // Emptied before the call, so the handler cannot run twice.
  if (auto handler = std::exchange(destructionHandler_, nullptr)) handler();
  while (!plugins_.empty()) plugins_.pop_back();
  // Plug-ins unregister their delegates as they go; whatever is left would call into freed code.
  for (const int id : delegates_) window_->removeDelegate(id);
}

void PluginRegistrar::addPlugin(std::unique_ptr<Plugin> plugin) {
  plugins_.push_back(std::move(plugin));
}

void PluginRegistrar::setDestructionHandler(std::function<void()> handler) {
  destructionHandler_ = std::move(handler);
}

int PluginRegistrar::registerTopLevelWindowProcDelegate(WindowProcDelegate delegate) {
  const int id = window_->addDelegate(std::move(delegate));
  delegates_.push_back(id);
  return id;
}

void PluginRegistrar::unregisterTopLevelWindowProcDelegate(int id) {
  // An id not in the list, such as one already unregistered, is ignored.
  if (std::erase(delegates_, id) > 0) window_->removeDelegate(id);
}

}  // namespace pellora::engine
