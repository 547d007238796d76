/*
 * Paints a 100 degree arc whose start angle comes from an endlessly looping animation. Each new
 * value asks for a repaint, and the show and hide events start and stop the animation, so a hidden
 * ring costs no repaints.
 */
#include "app/ui/frame/progress_ring.h"

#include <QPainter>

namespace pellora::ui::frame {

ProgressRing::ProgressRing(int diameter, qreal stroke, QWidget* parent)
    : QWidget(parent), diameter_(diameter), stroke_(stroke) {
  setFixedSize(diameter, diameter);
  turn_.setStartValue(0.0);
  turn_.setEndValue(360.0);
  turn_.setDuration(1000);
  turn_.setLoopCount(-1);
  QObject::connect(&turn_, &QVariantAnimation::valueChanged, this, [this] { update(); });
}

QSize ProgressRing::sizeHint() const {
  return {diameter_, diameter_};
}

void ProgressRing::paintEvent(QPaintEvent* /*event*/) {
  QPainter painter(this);
  painter.setRenderHint(QPainter::Antialiasing);
  QPen pen(palette().color(QPalette::Highlight), stroke_);
  pen.setCapStyle(Qt::RoundCap);
  painter.setPen(pen);
  // The pen is centred on the arc, so half the stroke falls outside it; a stroke of 3 gives an
  // inset of 2.
  const qreal inset = stroke_ / 2 + 0.5;
  const QRectF box = QRectF(rect()).adjusted(inset, inset, -inset, -inset);
  // QPainter counts sixteenths of a degree, counter-clockwise when positive. Negating turns the
  // ring clockwise: 90 degrees becomes -1440.
  const int start = static_cast<int>(-turn_.currentValue().toDouble() * 16);
  painter.drawArc(box, start, 100 * 16);
}

void ProgressRing::showEvent(QShowEvent* event) {
  QWidget::showEvent(event);
  turn_.start();
}

void ProgressRing::hideEvent(QHideEvent* event) {
  turn_.stop();
  QWidget::hideEvent(event);
}

}  // namespace pellora::ui::frame
