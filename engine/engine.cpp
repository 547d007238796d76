/*
 * Runs the application module against the engine's messenger and view, and hands out one registrar
 * per plug-in name. run() loads the module and then starts it; registrars are available from the
 * load on, and teardown ends the application before anything it uses goes away.
 */
#include "engine/engine.h"

#include <QApplication>
#include <QFontDatabase>
#include <algorithm>

namespace pellora::engine {

Engine::Engine(EventLoop& loop, EngineView& view)
    : surface_(view), messenger_(loop), window_(loop), view_(window_.handle()) {}

Engine::~Engine() {
  // The application goes first: it uses the messenger and the plug-ins' channels until then.
  if (module_) module_->exit();
  while (!registrars_.empty()) registrars_.pop_back();
  // Unloading waits until the registrars are gone, so module code that a plug-in still refers to
  // stays loaded while the plug-in is destroyed.
  module_.reset();
}

bool Engine::run(const Project& project, std::string& error) {
  module_ = AppModule::load(project.appModule(), error);
  if (!module_) return false;
  arguments_ = project.arguments;
  std::vector<const char*> pointers;
  pointers.reserve(arguments_.size());
  for (const std::string& argument : arguments_) pointers.push_back(argument.c_str());
  assets_ = project.assetsFolder().string();
  PelloraAppStart start{static_cast<int>(pointers.size()), pointers.data(), &messenger_, &surface_,
                        assets_.c_str()};
  // module_ is already set, so running() is true and the application can have registrars made
  // while it starts.
  if (!module_->start(start)) {
    error = "The application module did not start";
    module_.reset();
    return false;
  }
  return true;
}

PluginRegistrar* Engine::registrarForPlugin(std::string_view name) {
  if (!running()) return nullptr;
  const auto found = std::find_if(registrars_.begin(), registrars_.end(),
                                  [name](const auto& entry) { return entry.first == name; });
  if (found != registrars_.end()) return found->second.get();
  // The vector may move its entries as it grows, but each registrar stays at its own heap address,
  // so pointers returned earlier remain valid.
  registrars_.emplace_back(std::string(name),
                           std::make_unique<PluginRegistrar>(messenger_, window_, view_));
  return registrars_.back().second.get();
}

void Engine::reloadSystemFonts() {
  QApplication::setFont(QFontDatabase::systemFont(QFontDatabase::GeneralFont));
  surface_.update();
}

void Engine::setNextFrameCallback(std::function<void()> callback) {
  surface_.addNextFrameCallback(std::move(callback));
}

}  // namespace pellora::engine
