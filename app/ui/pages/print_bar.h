#pragma once

#include <QComboBox>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QWidget>

#include "app/controller/label_controller.h"
#include "app/ui/frame/elided_label.h"
#include "app/ui/pages/copies_box.h"
#include "app/ui/pages/page_actions.h"
#include "async/event_loop.h"

namespace pellora::ui {

// The bar at the bottom of the Print page: the printer line and label size at the left; at the
// right the copies and the print button, or the progress of a running print with its stop
// button.
class PrintBar : public QWidget {
 public:
  PrintBar(LabelController& controller, EventLoop& loop, const PageActions& actions,
           QWidget* parent = nullptr);
  void render();
  // Starts printing (with the checks) when possible, after committing what the copies box
  // shows: the print button and Ctrl+P both come here.
  void print();

  frame::ElidedLabel* printerLine() const { return printerLine_; }
  QComboBox* sizeList() const { return sizes_; }
  CopiesBox* copiesBox() const { return copies_; }
  QPushButton* setUpButton() const { return setUp_; }
  QPushButton* printButton() const { return print_; }
  frame::ElidedLabel* runStatus() const { return runStatus_; }
  QProgressBar* runProgress() const { return progress_; }
  QPushButton* stopButton() const { return stop_; }
  QWidget* idleBlock() const { return idle_; }
  QWidget* printingBlock() const { return printing_; }

 protected:
  void paintEvent(QPaintEvent* event) override;
  void changeEvent(QEvent* event) override;

 private:
  void updatePrintIcon();

  LabelController& controller_;
  EventLoop& loop_;
  const PageActions& actions_;
  // The settings as last rendered: a new size is a copy of these.
  PrintSettings shown_;
  frame::ElidedLabel* printerLine_;
  QComboBox* sizes_;
  QLabel* experimental_;
  QWidget* idle_;
  QLabel* copiesCaption_;
  CopiesBox* copies_;
  QPushButton* setUp_;
  QPushButton* print_;
  QWidget* printing_;
  frame::ElidedLabel* runStatus_;
  QProgressBar* progress_;
  QPushButton* stop_;
};

}  // namespace pellora::ui
