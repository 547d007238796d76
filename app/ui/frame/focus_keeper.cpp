/*
 * before() saves the page's focused control as a block starts; after() notes where focus landed,
 * then restores it when the block ends.
 */
#include "app/ui/frame/focus_keeper.h"

#include <QApplication>

namespace pellora::ui::frame {

void FocusKeeper::before(bool blocked) {
  if (!blocked || blocked_) return;
  QWidget* focus = QApplication::focusWidget();
  saved_ = focus != nullptr && page_->isAncestorOf(focus) ? focus : nullptr;
}

void FocusKeeper::after(bool blocked) {
  if (blocked == blocked_) return;
  blocked_ = blocked;
  if (blocked) {
    movedTo_ = QApplication::focusWidget();
    return;
  }
  // Focus anywhere but movedTo_ was moved meanwhile, so it stays.
  if (saved_ && saved_->isEnabled() && saved_->isVisible() &&
      QApplication::focusWidget() == movedTo_.data()) {
    saved_->setFocus(Qt::OtherFocusReason);
  }
  saved_ = nullptr;
  movedTo_ = nullptr;
}

}  // namespace pellora::ui::frame
