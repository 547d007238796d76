#pragma once

#include <QPushButton>

namespace pellora::ui::frame {

// A push button filled with the accent colour, for the one main action of a view.
class AccentButton : public QPushButton {
 public:
  explicit AccentButton(const QString& text, QWidget* parent = nullptr);

 protected:
  void paintEvent(QPaintEvent* event) override;
};

}  // namespace pellora::ui::frame
