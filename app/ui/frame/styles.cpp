/*
 * Applies the shared fonts, colours and control heights to widgets. The type styles scale the
 * application's font size, not the widget's own, so applying a style twice does not enlarge the
 * text twice.
 */
#include "app/ui/frame/styles.h"

#include <QAbstractSpinBox>
#include <QApplication>
#include <QComboBox>
#include <QPushButton>
#include <QWidget>

namespace pellora::ui::frame {

namespace {

void scaleFont(QWidget* widget, qreal factor, QFont::Weight weight) {
  QFont font = widget->font();
  // A font sized in pixels reports -1 points, in which case 10 is used. From 10 points the title
  // gets 20 and a caption 8.5.
  const qreal base =
      QApplication::font().pointSizeF() > 0 ? QApplication::font().pointSizeF() : 10.0;
  font.setPointSizeF(base * factor);
  font.setWeight(weight);
  widget->setFont(font);
}

}  // namespace

void useTitleStyle(QWidget* widget) {
  scaleFont(widget, 2.0, QFont::DemiBold);
}
void useSubtitleStyle(QWidget* widget) {
  scaleFont(widget, 1.45, QFont::DemiBold);
}
void useStrongStyle(QWidget* widget) {
  scaleFont(widget, 1.0, QFont::DemiBold);
}
void useCaptionStyle(QWidget* widget) {
  scaleFont(widget, 0.85, QFont::Normal);
}
void useSecondaryColour(QWidget* widget) {
  widget->setForegroundRole(QPalette::PlaceholderText);
}

bool showsFocusRing(const QWidget* widget) {
  return widget->hasFocus() && widget->window()->testAttribute(Qt::WA_KeyboardFocusChange);
}

void useControlHeights(QWidget* root) {
  // The search covers the whole tree below `root`, but only as it is now; controls added later
  // need another call.
  for (QWidget* child : root->findChildren<QWidget*>()) {
    if (qobject_cast<QPushButton*>(child) != nullptr ||
        qobject_cast<QComboBox*>(child) != nullptr ||
        qobject_cast<QAbstractSpinBox*>(child) != nullptr) {
      child->setMinimumHeight(32);
    }
  }
}

}  // namespace pellora::ui::frame
