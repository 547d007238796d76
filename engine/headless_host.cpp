/*
 * Gives plug-ins a messenger, a window and a view without an application module, making a
 * registrar on the first request for a name and returning the same one afterwards.
 */
#include "engine/headless_host.h"

#include <algorithm>

namespace pellora::engine {

HeadlessHost::HeadlessHost(EventLoop& loop)
    : messenger_(loop), window_(loop), view_(window_.handle()) {}

// Popped one by one, because a vector does not promise the order in which it destroys its
// elements.
HeadlessHost::~HeadlessHost() {
  while (!registrars_.empty()) registrars_.pop_back();
}

PluginRegistrar& HeadlessHost::registrarForPlugin(std::string_view name) {
  const auto found = std::find_if(registrars_.begin(), registrars_.end(),
                                  [name](const auto& entry) { return entry.first == name; });
  if (found != registrars_.end()) return *found->second;
  registrars_.emplace_back(std::string(name),
                           std::make_unique<PluginRegistrar>(messenger_, window_, view_));
  return *registrars_.back().second;
}

}  // namespace pellora::engine
