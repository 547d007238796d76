#pragma once

#include <QComboBox>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QScrollArea>
#include <QShortcut>
#include <QStackedWidget>
#include <QWidget>

#include "app/controller/label_controller.h"
#include "app/ui/frame/page_frame.h"
#include "app/ui/pages/copies_box.h"
#include "app/ui/pages/label_grid.h"
#include "app/ui/pages/page_actions.h"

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

// The Print page: the batch as a grid of label previews with include switches, adding files,
// clearing, a test label, and the print bar. Renders from the controller on every change.
// Files dropped on it are imported like "Add files"; Ctrl+O adds files and Ctrl+P prints.
class PrintPage : public QWidget {
 public:
  PrintPage(LabelController& controller, EventLoop& loop, PageActions actions,
            QWidget* parent = nullptr);
  ~PrintPage() override;
  void render();

  // The files among `urls` that a drop imports: local PDF, PNG and JPEG files. Empty when any
  // of them is something else.
  static std::vector<PickedFile> droppedFiles(const QList<QUrl>& urls);

  frame::PageTitle* title() const { return title_; }
  QPushButton* clearButton() const { return clear_; }
  QPushButton* addFilesButton() const { return addFiles_; }
  frame::NoticeBars* notices() const { return notices_; }
  frame::DelayedProgress* delayedProgress() const { return delayed_; }
  LabelGrid* grid() const { return grid_; }
  EmptyState* emptyState() const { return empty_; }
  PrintBar* printBar() const { return bar_; }

 protected:
  void dragEnterEvent(QDragEnterEvent* event) override;
  void dragMoveEvent(QDragMoveEvent* event) override;
  void dropEvent(QDropEvent* event) override;
  void changeEvent(QEvent* event) override;

 private:
  bool blocked() const;
  void updateIcons();

  LabelController& controller_;
  EventLoop& loop_;
  PageActions actions_;
  LabelController::ListenerId listener_;
  frame::FocusKeeper focus_{this};
  frame::PageTitle* title_;
  QPushButton* clear_;
  QPushButton* addFiles_;
  frame::NoticeBars* notices_;
  frame::DelayedProgress* delayed_;
  QStackedWidget* content_;
  LabelGrid* grid_;
  EmptyState* empty_;
  PrintBar* bar_;
};

}  // namespace pellora::ui
