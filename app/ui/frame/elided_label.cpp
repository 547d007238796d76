/*
 * Paints one line of text, shortened anew for the current width at each paint, while text_ and the
 * accessible name keep it whole.
 */
#include "app/ui/frame/elided_label.h"

#include <QPainter>

namespace pellora::ui::frame {

ElidedLabel::ElidedLabel(QWidget* parent) : QWidget(parent) {
  // The width hint is ignored, so a long text can't widen the layout.
  setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Fixed);
}

void ElidedLabel::setText(const QString& text) {
  if (text == text_) return;
  text_ = text;
  setAccessibleName(text);
  updateGeometry();
  update();
}

QSize ElidedLabel::sizeHint() const {
  return {fontMetrics().horizontalAdvance(text_), fontMetrics().height()};
}

QSize ElidedLabel::minimumSizeHint() const {
  return {0, fontMetrics().height()};
}

void ElidedLabel::paintEvent(QPaintEvent* /*event*/) {
  QPainter painter(this);
  painter.setPen(palette().color(foregroundRole()));
  const QString shown = fontMetrics().elidedText(text_, Qt::ElideRight, width());
  painter.drawText(rect(), Qt::AlignLeft | Qt::AlignVCenter, shown);
}

}  // namespace pellora::ui::frame
