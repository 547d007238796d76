#include "app/ui/frame/accent_button.h"

#include <QStyleOptionButton>
#include <QStylePainter>

namespace pellora::ui::frame {

AccentButton::AccentButton(const QString& text, QWidget* parent) : QPushButton(text, parent) {}

void AccentButton::paintEvent(QPaintEvent* /*event*/) {
  QStylePainter painter(this);
  QStyleOptionButton option;
  initStyleOption(&option);
  // The style fills a button with the Button role: give it the accent for this one.
  const QPalette::ColorGroup group = isEnabled() ? QPalette::Active : QPalette::Disabled;
  if (isEnabled()) {
    option.palette.setColor(QPalette::Button, palette().color(group, QPalette::Highlight));
    option.palette.setColor(QPalette::ButtonText,
                            palette().color(group, QPalette::HighlightedText));
  }
  painter.drawControl(QStyle::CE_PushButton, option);
}

}  // namespace pellora::ui::frame
