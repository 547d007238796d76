#include "engine/view_controller.h"

#include <QApplication>
#include <QChildEvent>
#include <QFontDatabase>
#include <QImage>
#include <QPainter>
#include <QTimer>
#include <algorithm>

namespace pellora::engine {

// --- EngineView ------------------------------------------------------------------------------

EngineView::EngineView(QWidget* parent) : QWidget(parent) {
  setFocusPolicy(Qt::StrongFocus);
  setAttribute(Qt::WA_OpaquePaintEvent, false);
}

void EngineView::addNextFrameCallback(std::function<void()> callback) {
  nextFrame_.push_back(std::move(callback));
}

void EngineView::forceRedraw() {
  if (isVisible()) {
    repaint();
    return;
  }
  if (!hasContent()) return;
  // A hidden window draws nothing on screen: draw the frame into a picture, which lays out,
  // polishes and paints the whole view as the screen will show it.
  QImage frame(size().expandedTo(QSize(1, 1)) * devicePixelRatioF(),
               QImage::Format_ARGB32_Premultiplied);
  frame.setDevicePixelRatio(devicePixelRatioF());
  frame.fill(Qt::transparent);
  render(&frame);
}

bool EngineView::hasContent() const {
  return std::any_of(children().begin(), children().end(),
                     [](QObject* child) { return child->isWidgetType(); });
}

void EngineView::paintEvent(QPaintEvent*) {
  if (hasContent()) frameDrawn();
}

void EngineView::childEvent(QChildEvent* event) {
  QWidget::childEvent(event);
  // The application's first content while a frame is awaited: draw it, so that a window
  // waiting for its first frame can be shown.
  if (event->added() && event->child()->isWidgetType() && !nextFrame_.empty() && !redrawQueued_) {
    redrawQueued_ = true;
    QTimer::singleShot(0, this, [this] {
      redrawQueued_ = false;
      if (!nextFrame_.empty()) forceRedraw();
    });
  }
}

void EngineView::frameDrawn() {
  ++frames_;
  if (nextFrame_.empty()) return;
  // Run after the frame is finished (and flushed to the screen), never inside the paint.
  QTimer::singleShot(0, this, [callbacks = std::exchange(nextFrame_, {})] {
    for (const auto& callback : callbacks) callback();
  });
}

// --- Engine ----------------------------------------------------------------------------------

Engine::Engine(EventLoop& loop, EngineView& view)
    : surface_(view), messenger_(loop), window_(loop), view_(window_.handle()) {}

Engine::~Engine() {
  // The application goes first: it uses the messenger and the plug-ins' channels until then.
  if (module_) module_->exit();
  while (!registrars_.empty()) registrars_.pop_back();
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

// --- ViewController --------------------------------------------------------------------------

std::unique_ptr<ViewController> ViewController::create(EventLoop& loop, int width, int height,
                                                       const Project& project, std::string& error) {
  std::unique_ptr<ViewController> controller(new ViewController);
  controller->view_ = new EngineView;
  controller->view_->resize(width, height);
  controller->engine_ = std::make_unique<Engine>(loop, *controller->view_);
  if (!controller->engine_->run(project, error)) return nullptr;
  return controller;
}

ViewController::~ViewController() {
  engine_.reset();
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
