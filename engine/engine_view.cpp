#include "engine/engine_view.h"

#include <QChildEvent>
#include <QImage>
#include <QTimer>
#include <algorithm>
#include <utility>

namespace pellora::engine {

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

}  // namespace pellora::engine
