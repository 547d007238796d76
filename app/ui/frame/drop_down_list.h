#pragma once

#include <QComboBox>
#include <QWheelEvent>

namespace pellora::ui::frame {

// Gives a wheel event that `from` does not use to the nearest scroll area around it (the page),
// as if the pointer were over the page itself.
void passWheelToPage(QWidget* from, QWheelEvent* event);

// A drop-down list that changes only by a deliberate choice: the mouse wheel over it, closed,
// scrolls the page it is on instead of stepping through its entries.
class DropDownList : public QComboBox {
 public:
  using QComboBox::QComboBox;

 protected:
  void wheelEvent(QWheelEvent* event) override;
};

}  // namespace pellora::ui::frame
