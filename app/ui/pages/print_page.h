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
#include "app/ui/frame/delayed_progress.h"
#include "app/ui/frame/elided_label.h"
#include "app/ui/frame/focus_keeper.h"
#include "app/ui/frame/page_title.h"
#include "app/ui/pages/copies_box.h"
#include "app/ui/pages/empty_state.h"
#include "app/ui/pages/label_grid.h"
#include "app/ui/pages/notice_bars.h"
#include "app/ui/pages/page_actions.h"
#include "app/ui/pages/print_bar.h"

namespace pellora::ui {

// The Print page: the batch as a grid of label previews with include switches, adding files,
// clearing, a test label, and the print bar. Renders from the controller on every change.
// Files dropped on it are imported like "Add files"; Ctrl+O adds files and Ctrl+P prints.
class PrintPage : public QWidget {
 public:
  PrintPage(LabelController& controller, EventLoop& loop, PageActions actions,
            QWidget* parent = nullptr);
  void render();

  // The files among `urls` that a drop imports: local PDF, PNG and JPEG files. Empty when any
  // of them is something else.
  static std::vector<PickedFile> droppedFiles(const QList<QUrl>& urls);

  frame::PageTitle* title() const { return title_; }
  QPushButton* clearButton() const { return clear_; }
  QPushButton* addFilesButton() const { return addFiles_; }
  NoticeBars* notices() const { return notices_; }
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
  Subscription listening_;
  frame::FocusKeeper focus_{this};
  frame::PageTitle* title_;
  QPushButton* clear_;
  QPushButton* addFiles_;
  NoticeBars* notices_;
  frame::DelayedProgress* delayed_;
  QStackedWidget* content_;
  LabelGrid* grid_;
  EmptyState* empty_;
  PrintBar* bar_;
};

}  // namespace pellora::ui
