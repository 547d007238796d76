#pragma once

#include <QWidget>

#include "app/controller/label_controller.h"
#include "app/ui/frame/notice_bar.h"

namespace pellora::ui {

// The notice bars at the top of a page, from the controller: the error bar (closing it clears
// the error) and, when `messages` is set, the information bar with the status text. They render
// themselves on every change the controller announces.
class NoticeBars : public QWidget {
 public:
  NoticeBars(LabelController& controller, bool messages, QWidget* parent = nullptr);
  void render();
  frame::NoticeBar* errorBar() const { return error_; }
  frame::NoticeBar* infoBar() const { return info_; }

 private:
  LabelController& controller_;
  bool messages_;
  frame::NoticeBar* error_;
  frame::NoticeBar* info_;
  Subscription listening_;
};

}  // namespace pellora::ui
