/*
 * Wraps Fusion and replaces just the check box: its size comes from pixelMetric() and its drawing
 * from drawCheckBox(), while other metrics and primitives pass through to Fusion. The two free
 * functions put the style on the application and take it off, each checking the current style
 * first so that repeated calls change nothing.
 */
#include "app/ui/frame/desktop_style.h"

#include <QApplication>
#include <QPainter>
#include <QPainterPath>
#include <QStyleFactory>
#include <QStyleOption>
#include <algorithm>

namespace pellora::ui {

namespace {

// The box's side in logical pixels, a little larger than Fusion's 14 so it is easy to hit.
constexpr int kIndicatorSide = 16;
constexpr qreal kCornerRadius = 3;
// The unticked box's outline: the text colour at this opacity, which keeps it at 3:1 or more
// against the page in both themes.
constexpr float kOutlineOpacity = 0.6F;

void drawCheckBox(const QStyleOption& option, QPainter& painter) {
  const QPalette& palette = option.palette;
  const qreal side = std::min(option.rect.width(), option.rect.height());
  // The box is square, at the left edge and centred vertically: in a 16 by 20 area it is 16 wide
  // and starts 2 pixels down.
  const QRectF box(QPointF(option.rect.x(), option.rect.y() + (option.rect.height() - side) / 2),
                   QSizeF(side, side));
  const bool ticked = option.state & QStyle::State_On;
  const bool partly = option.state & QStyle::State_NoChange;
  // The painter belongs to the caller, so its opacity, pen and brush are put back at the end.
  painter.save();
  painter.setRenderHint(QPainter::Antialiasing);
  if (!(option.state & QStyle::State_Enabled)) painter.setOpacity(0.4);
  if (ticked || partly) {
    painter.setPen(Qt::NoPen);
    painter.setBrush(palette.color(QPalette::Highlight));
    painter.drawRoundedRect(box, kCornerRadius, kCornerRadius);
    QPen mark(palette.color(QPalette::HighlightedText), side / 10.0);
    mark.setCapStyle(Qt::RoundCap);
    mark.setJoinStyle(Qt::RoundJoin);
    painter.setPen(mark);
    painter.setBrush(Qt::NoBrush);
    // Mark points are fractions of the side, so the mark scales with the box: 0.5 of 16 is 8
    // pixels from the corner.
    const auto at = [&](qreal x, qreal y) { return box.topLeft() + QPointF(x * side, y * side); };
    if (partly) {
      painter.drawLine(at(0.28, 0.5), at(0.72, 0.5));
    } else {
      QPainterPath check(at(0.26, 0.52));
      check.lineTo(at(0.43, 0.69));
      check.lineTo(at(0.75, 0.33));
      painter.drawPath(check);
    }
  } else {
    QColor outline = palette.color(QPalette::Text);
    outline.setAlphaF(kOutlineOpacity);
    painter.setPen(QPen(outline, 1));
    const bool hovered = option.state & QStyle::State_MouseOver;
    painter.setBrush(palette.color(hovered ? QPalette::AlternateBase : QPalette::Base));
    // Half a pixel in, so the one-pixel outline falls on whole pixels.
    painter.drawRoundedRect(box.adjusted(0.5, 0.5, -0.5, -0.5), kCornerRadius, kCornerRadius);
  }
  painter.restore();
}

}  // namespace

// The proxy takes ownership of the Fusion style it is given.
DesktopStyle::DesktopStyle() : QProxyStyle(QStyleFactory::create(QStringLiteral("Fusion"))) {}

int DesktopStyle::pixelMetric(PixelMetric metric, const QStyleOption* option,
                              const QWidget* widget) const {
  // Width and height must agree, so that layouts reserve the square that is drawn.
  if (metric == PM_IndicatorWidth || metric == PM_IndicatorHeight) return kIndicatorSide;
  return QProxyStyle::pixelMetric(metric, option, widget);
}

void DesktopStyle::drawPrimitive(PrimitiveElement element, const QStyleOption* option,
                                 QPainter* painter, const QWidget* widget) const {
  if (element == PE_IndicatorCheckBox && option != nullptr && painter != nullptr) {
    drawCheckBox(*option, *painter);
    return;
  }
  QProxyStyle::drawPrimitive(element, option, painter, widget);
}

void useDesktopStyle() {
  if (dynamic_cast<DesktopStyle*>(QApplication::style()) == nullptr) {
    // The application owns the style it is given and deletes the one it replaces.
    QApplication::setStyle(new DesktopStyle);
  }
}

void leaveDesktopStyle() {
  if (dynamic_cast<DesktopStyle*>(QApplication::style()) != nullptr) {
    QApplication::setStyle(QStyleFactory::create(QStringLiteral("Fusion")));
  }
}

}  // namespace pellora::ui
