/*
 * Ties a view and an engine together for a host window, passing redraws to the view and window
 * messages to the engine's window.
 */
#include "engine/view_controller.h"

namespace pellora::engine {

std::unique_ptr<ViewController> ViewController::create(EventLoop& loop, int width, int height,
                                                       const Project& project, std::string& error) {
  std::unique_ptr<ViewController> controller(new ViewController);
  controller->view_ = new EngineView;
  controller->view_->resize(width, height);
  controller->engine_ = std::make_unique<Engine>(loop, *controller->view_);
  // Returning null destroys the controller, which releases the engine and view already made.
  if (!controller->engine_->run(project, error)) return nullptr;
  return controller;
}

ViewController::~ViewController() {
  // The engine was given a reference to the view, so it has to go first.
  engine_.reset();
  // The QPointer is null if the view was already deleted elsewhere, and deleting null does
  // nothing.
  delete view_.data();
}

void ViewController::forceRedraw() {
  if (view_) view_->forceRedraw();
}

std::optional<LResult> ViewController::handleTopLevelWindowProc(std::uint32_t message,
                                                                WParam wparam, LParam lparam) {
  if (!engine_) return std::nullopt;
  return engine_->window().dispatch(message, wparam, lparam);
}

}  // namespace pellora::engine
