#pragma once

#include <QLabel>

namespace pellora::ui {

// A label that assistive technology reads as a heading.
class HeadingLabel final : public QLabel {
 public:
  explicit HeadingLabel(const QString& text = {}, QWidget* parent = nullptr);
};

// Marks a card for assistive technology: a pressable card is one button, named by its
// accessible name, that the press action presses; any other card is a plain group.
void markAccessibleCard(QWidget* card, bool pressable);

// Marks a widget that shows a picture, named by its accessible name, as a graphic.
void markAccessibleGraphic(QWidget* widget);

// Marks a modal question as a dialog; its accessible description carries its message.
void markAccessibleDialog(QWidget* widget);

// Installs, once per process, the accessibility factory that gives the marked widgets their
// roles.
void installAccessibilityFactory();

}  // namespace pellora::ui
