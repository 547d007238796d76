#pragma once

#include <QLabel>

namespace pellora::ui {

// A label that assistive technology reads as a heading.
class HeadingLabel final : public QLabel {
 public:
  explicit HeadingLabel(const QString& text = {}, QWidget* parent = nullptr);
  void setHeadingText(const QString& text);
};

// Installs, once per process, the accessibility factory that gives headings their role and
// shows a card that cannot be pressed as a plain group rather than a button.
void installAccessibilityFactory();

}  // namespace pellora::ui
