#pragma once

#include <QPointer>
#include <QWidget>

namespace pellora::ui::frame {

// Gives the keyboard focus back after a blocked period. While the controller is busy every
// control of a page is disabled, and Qt moves the focus away from a control that is disabled;
// once the page is usable again the focus returns to that control, unless the user has put it
// somewhere else in the meantime. A page calls before() ahead of setting its controls'
// enablement in a render and after() once it has.
class FocusKeeper {
 public:
  explicit FocusKeeper(QWidget* page) : page_(page) {}
  void before(bool blocked);
  void after(bool blocked);

 private:
  QWidget* page_;
  bool blocked_ = false;
  QPointer<QWidget> saved_;
  QPointer<QWidget> movedTo_;
};

}  // namespace pellora::ui::frame
