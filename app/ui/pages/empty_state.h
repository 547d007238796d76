#pragma once

#include <QLabel>
#include <QPushButton>
#include <QScrollArea>

#include "app/controller/label_controller.h"
#include "async/event_loop.h"

namespace pellora::ui {

// Shown instead of the grid while the batch is empty: an invitation to add files, with the
// buttons to add files and to prepare a test label.
class EmptyState : public QScrollArea {
 public:
  EmptyState(LabelController& controller, EventLoop& loop, QWidget* parent = nullptr);
  void render();
  QLabel* heading() const { return heading_; }
  QLabel* hint() const { return hint_; }
  QPushButton* addFilesButton() const { return addFiles_; }
  QPushButton* testLabelButton() const { return testLabel_; }
  QLabel* icon() const { return icon_; }

 protected:
  // The icon is drawn in the secondary text colour: drawn again when the theme changes.
  void changeEvent(QEvent* event) override;

 private:
  LabelController& controller_;
  EventLoop& loop_;
  QLabel* icon_;
  QLabel* heading_;
  QLabel* hint_;
  QPushButton* addFiles_;
  QPushButton* testLabel_;
};

}  // namespace pellora::ui
