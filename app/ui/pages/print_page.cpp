/*
 * Lays out the page where a batch of labels is gathered and printed, and keeps it in step with the
 * controller. Clicks, shortcuts and drops only start work on the controller; the listener then
 * calls render(), which reads the controller's state and passes it down to the title, notices,
 * grid, empty state and print bar. While the controller is busy or searching, adding files is held
 * back on each route, whether button, shortcut or drop.
 */
#include "app/ui/pages/print_page.h"

#include <QBoxLayout>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QFileInfo>
#include <QMimeData>

#include "app/ui/frame/styles.h"
#include "app/ui/icons/icons.h"
#include "async/spawn.h"

namespace pellora::ui {

// The print bar is given the member actions_, not the parameter, which has been moved from by
// then. The bar keeps a reference, so actions_ has to stay declared ahead of bar_ in the class.
PrintPage::PrintPage(LabelController& controller, EventLoop& loop, PageActions actions,
                     QWidget* parent)
    : QWidget(parent),
      controller_(controller),
      loop_(loop),
      actions_(std::move(actions)),
      title_(new frame::PageTitle(QStringLiteral("Print labels"))),
      clear_(new QPushButton(QStringLiteral("Clear"))),
      addFiles_(new QPushButton(QStringLiteral("Add files"))),
      notices_(new NoticeBars(controller, true)),
      delayed_(new frame::DelayedProgress(loop)),
      content_(new QStackedWidget),
      grid_(new LabelGrid([this](const std::string& id) { controller_.toggle(id); })),
      empty_(new EmptyState(controller, loop)),
      bar_(new PrintBar(controller, loop, actions_)) {
  setAcceptDrops(true);
  setBackgroundRole(QPalette::Window);
  setAutoFillBackground(true);
  title_->addAction(clear_);
  title_->addAction(addFiles_);
  addFiles_->setIconSize(QSize(14, 14));
  updateIcons();
  connect(clear_, &QPushButton::clicked, this, [this] { controller_.clear(); });
  connect(addFiles_, &QPushButton::clicked, this,
          [this] { spawn(loop_, controller_.importFiles()); });

  content_->addWidget(grid_);
  content_->addWidget(empty_);
  auto* column = new QVBoxLayout(this);
  column->setContentsMargins(0, 0, 0, 0);
  column->setSpacing(0);
  column->addWidget(title_);
  column->addWidget(notices_);
  column->addWidget(delayed_);
  column->addWidget(content_, 1);
  column->addWidget(bar_);

  // Shortcuts work while this page is on screen in the active window.
  auto* open = new QShortcut(QKeySequence::Open, this);
  open->setContext(Qt::WindowShortcut);
  connect(open, &QShortcut::activated, this, [this] {
    // A shortcut still fires when the "Add files" button is disabled, so it has to ask blocked()
    // itself.
    if (!blocked()) spawn(loop_, controller_.importFiles());
  });
  auto* print = new QShortcut(QKeySequence::Print, this);
  print->setContext(Qt::WindowShortcut);
  connect(print, &QShortcut::activated, this, [this] { bar_->print(); });

  frame::useControlHeights(this);
  listening_ = controller_.addListener([this] { render(); });
  render();
}

// The glyph is drawn in one fixed colour, so a change of palette needs a new icon.
void PrintPage::updateIcons() {
  addFiles_->setIcon(glyphIcon(glyph::add, palette().color(QPalette::ButtonText), 14));
}

void PrintPage::changeEvent(QEvent* event) {
  if (event->type() == QEvent::PaletteChange) updateIcons();
  QWidget::changeEvent(event);
}

bool PrintPage::blocked() const {
  return controller_.busy() || controller_.searching();
}

void PrintPage::render() {
  // Qt moves the focus away from a widget that is disabled or hidden. The focus keeper therefore
  // has to run before the first change below and again after the last one, with the same value
  // both times.
  const bool blockedNow = controller_.busy() || controller_.searching();
  focus_.before(blockedNow);
  const LabelController& c = controller_;
  const auto& pages = c.pages();
  const bool any = !pages.empty();
  if (any) {
    const int count = static_cast<int>(pages.size());
    // With 3 of 5 pages selected this reads "3 of 5 pages selected"; a batch of one reads "1 of 1
    // page selected".
    title_->setSubtitle(QStringLiteral("%1 of %2 %3 selected")
                            .arg(c.selectedCount())
                            .arg(count)
                            .arg(count == 1 ? QStringLiteral("page") : QStringLiteral("pages")));
  } else {
    title_->setSubtitle(std::nullopt);
  }
  clear_->setVisible(any);
  addFiles_->setVisible(any);
  clear_->setEnabled(!blocked());
  addFiles_->setEnabled(!blocked());
  notices_->render();
  // A running print is left out because the print bar shows its progress.
  delayed_->setVisible(blocked() && !c.printing());
  if (any) {
    content_->setCurrentWidget(grid_);
  } else {
    content_->setCurrentWidget(empty_);
  }
  // This asks busy() alone: a printer search, which blocks adding and clearing, does not count
  // here.
  grid_->setPages(pages, c.settings().size(), !c.busy());
  empty_->render();
  bar_->render();
  focus_.after(blockedNow);
}

// All or nothing: a.pdf dropped together with notes.txt gives an empty list, not one file. The
// suffix is compared in lower case, so SCAN.PDF passes, while a folder named x.pdf fails isFile().
// The contents are not looked at here.
std::vector<PickedFile> PrintPage::droppedFiles(const QList<QUrl>& urls) {
  std::vector<PickedFile> files;
  for (const QUrl& url : urls) {
    if (!url.isLocalFile()) return {};
    const QFileInfo info(url.toLocalFile());
    const QString suffix = info.suffix().toLower();
    if (!info.isFile() ||
        (suffix != "pdf" && suffix != "png" && suffix != "jpg" && suffix != "jpeg")) {
      return {};
    }
    files.push_back(PickedFile{info.fileName().toStdString(),
                               static_cast<std::uint64_t>(info.size()),
                               std::filesystem::path(info.filePath().toStdString())});
  }
  return files;
}

void PrintPage::dragEnterEvent(QDragEnterEvent* event) {
  if (!blocked() && event->mimeData()->hasUrls() &&
      !droppedFiles(event->mimeData()->urls()).empty()) {
    event->acceptProposedAction();
  } else {
    event->ignore();
  }
}

// The files were checked when the drag entered; only the blocked state is asked again while the
// pointer moves.
void PrintPage::dragMoveEvent(QDragMoveEvent* event) {
  if (blocked()) {
    event->ignore();
  } else {
    event->acceptProposedAction();
  }
}

void PrintPage::dropEvent(QDropEvent* event) {
  std::vector<PickedFile> files = event->mimeData()->hasUrls()
                                      ? droppedFiles(event->mimeData()->urls())
                                      : std::vector<PickedFile>{};
  // Work may have begun, or a file may have gone, since the drag entered, so both conditions are
  // tested once more.
  if (blocked() || files.empty()) {
    event->ignore();
    return;
  }
  event->acceptProposedAction();
  spawn(loop_, controller_.importDropped(std::move(files)));
}

}  // namespace pellora::ui
