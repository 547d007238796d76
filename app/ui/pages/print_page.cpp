#include "app/ui/pages/print_page.h"

#include <QApplication>
#include <QBoxLayout>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QFileInfo>
#include <QMimeData>
#include <QPainter>

#include "app/ui/pages/page_text.h"
#include "async/spawn.h"

namespace pellora::ui {

// --- EmptyState ------------------------------------------------------------------------------

EmptyState::EmptyState(LabelController& controller, EventLoop& loop, QWidget* parent)
    : QScrollArea(parent),
      controller_(controller),
      loop_(loop),
      icon_(new QLabel),
      heading_(new QLabel(QStringLiteral("Your next label starts here"))),
      hint_(new QLabel),
      addFiles_(new frame::AccentButton(QStringLiteral("Add files"))),
      testLabel_(new QPushButton(QStringLiteral("Prepare a test label"))) {
  setFrameShape(QFrame::NoFrame);
  setWidgetResizable(true);
  icon_->setFixedSize(48, 48);
  icon_->setAlignment(Qt::AlignCenter);
  frame::useSubtitleStyle(heading_);
  heading_->setAlignment(Qt::AlignCenter);
  heading_->setWordWrap(true);
  hint_->setAlignment(Qt::AlignCenter);
  hint_->setWordWrap(true);
  frame::useSecondaryColour(hint_);
  connect(addFiles_, &QPushButton::clicked, this,
          [this] { spawn(loop_, controller_.importFiles()); });
  connect(testLabel_, &QPushButton::clicked, this,
          [this] { spawn(loop_, controller_.addTestLabel()); });

  auto* buttons = new QHBoxLayout;
  buttons->setSpacing(8);
  buttons->addStretch(1);
  buttons->addWidget(addFiles_);
  buttons->addWidget(testLabel_);
  buttons->addStretch(1);
  auto* block = new QWidget;
  // A fixed width lets the wrapped texts take the height they need.
  block->setFixedWidth(380);
  auto* column = new QVBoxLayout(block);
  column->setSpacing(12);
  column->addWidget(icon_, 0, Qt::AlignHCenter);
  column->addWidget(heading_);
  column->addWidget(hint_);
  column->addSpacing(4);
  column->addLayout(buttons);
  auto* content = new QWidget;
  auto* centre = new QVBoxLayout(content);
  centre->setContentsMargins(frame::kPageMargin, 24, frame::kPageMargin, 24);
  centre->addStretch(1);
  centre->addWidget(block, 0, Qt::AlignHCenter);
  centre->addStretch(1);
  setWidget(content);
  viewport()->setBackgroundRole(QPalette::Window);
  render();
}

void EmptyState::render() {
  hint_->setText(
      controller_.settings().trim()
          ? QStringLiteral("Add a PDF or image. We\u2019ll crop white margins and fit "
                           "each page to your labels.")
          : QStringLiteral("Add a PDF or image. We\u2019ll fit each page to your labels."));
  const bool blocked = controller_.busy() || controller_.searching();
  addFiles_->setEnabled(!blocked);
  testLabel_->setEnabled(!blocked);
  QColor muted = palette().color(QPalette::PlaceholderText);
  const QIcon icon = glyphIcon(glyph::page, muted, 48);
  icon_->setPixmap(icon.isNull() ? QPixmap() : icon.pixmap(48, 48));
}

void EmptyState::changeEvent(QEvent* event) {
  // Only here is this widget's own palette the new one: its parent hears of the change first.
  if (event->type() == QEvent::PaletteChange) render();
  QScrollArea::changeEvent(event);
}

// --- PrintBar --------------------------------------------------------------------------------

PrintBar::PrintBar(LabelController& controller, EventLoop& loop, const PageActions& actions,
                   QWidget* parent)
    : QWidget(parent),
      controller_(controller),
      loop_(loop),
      actions_(actions),
      printerLine_(new frame::ElidedLabel),
      sizes_(new frame::DropDownList),
      experimental_(new QLabel(QStringLiteral("Experimental"))),
      idle_(new QWidget),
      copiesCaption_(new QLabel(QStringLiteral("Copies"))),
      copies_(new CopiesBox),
      setUp_(new frame::AccentButton(QStringLiteral("Set up printer"))),
      print_(new frame::AccentButton(QString())),
      printing_(new QWidget),
      runStatus_(new frame::ElidedLabel),
      progress_(new QProgressBar),
      stop_(new QPushButton(QStringLiteral("Stop printing"))) {
  frame::useStrongStyle(printerLine_);
  fillSizes(sizes_);
  sizes_->setAccessibleName(QStringLiteral("Label size"));
  frame::useCaptionStyle(experimental_);
  frame::useSecondaryColour(experimental_);
  frame::useSecondaryColour(copiesCaption_);
  copiesCaption_->setBuddy(copies_);
  print_->setIconSize(QSize(16, 16));

  connect(sizes_, &QComboBox::activated, this, [this](int index) {
    const auto all = LabelSize::all();
    if (index < 0 || static_cast<std::size_t>(index) >= all.size()) return;
    const LabelSize chosen = all[static_cast<std::size_t>(index)];
    // The size already shown too: every choice is stored (and clears the nearby printers).
    spawn(loop_, controller_.updateSettings(shown_.copyWith({.size = chosen})));
  });
  copies_->setOnCommitted([this](int copies) { controller_.setCopies(copies); });
  connect(setUp_, &QPushButton::clicked, this, [this] { actions_.go(kPrinterPageIndex); });
  connect(print_, &QPushButton::clicked, this, [this] { print(); });
  connect(stop_, &QPushButton::clicked, this, [this] { controller_.cancel(); });

  auto* sizeRow = new QHBoxLayout;
  sizeRow->setSpacing(12);
  sizeRow->addWidget(sizes_);
  sizeRow->addWidget(experimental_);
  sizeRow->addStretch(1);
  auto* left = new QVBoxLayout;
  left->setSpacing(6);
  left->addWidget(printerLine_);
  left->addLayout(sizeRow);

  auto* idleRow = new QHBoxLayout(idle_);
  idleRow->setContentsMargins(0, 0, 0, 0);
  idleRow->setSpacing(8);
  idleRow->addWidget(copiesCaption_);
  idleRow->addWidget(copies_);
  idleRow->addSpacing(8);
  idleRow->addWidget(setUp_);
  idleRow->addWidget(print_);

  frame::useCaptionStyle(runStatus_);
  runStatus_->setFixedWidth(200);
  progress_->setRange(0, 100);
  progress_->setTextVisible(false);
  progress_->setFixedSize(200, 5);
  progress_->setAccessibleName(QStringLiteral("Sending labels"));
  auto* runColumn = new QVBoxLayout;
  runColumn->setSpacing(6);
  runColumn->addWidget(runStatus_, 0, Qt::AlignRight);
  runColumn->addWidget(progress_, 0, Qt::AlignRight);
  auto* printingRow = new QHBoxLayout(printing_);
  printingRow->setContentsMargins(0, 0, 0, 0);
  printingRow->setSpacing(16);
  printingRow->addLayout(runColumn);
  printingRow->addWidget(stop_);

  auto* row = new QHBoxLayout(this);
  row->setContentsMargins(frame::kPageMargin, 14, frame::kPageMargin, 14);
  row->setSpacing(24);
  row->addLayout(left, 1);
  row->addWidget(idle_, 0, Qt::AlignVCenter);
  row->addWidget(printing_, 0, Qt::AlignVCenter);
  setAutoFillBackground(false);
  updatePrintIcon();
  render();
}

void PrintBar::render() {
  const LabelController& c = controller_;
  shown_ = c.settings();
  const bool blocked = c.busy() || c.searching();
  const auto device = c.device();
  const PrinterProfile profile = shown_.profile();
  printerLine_->setText(device ? text(profile.label()) : QStringLiteral("No printer yet"));
  if (sizes_->currentIndex() != sizeIndex(shown_.size()))
    sizes_->setCurrentIndex(sizeIndex(shown_.size()));
  sizes_->setEnabled(!blocked);
  experimental_->setVisible(profile.classic());

  const bool printing = c.printing();
  // The focus stays in the bar when its blocks swap: on the stop button while printing, on the
  // print button after (never wherever the focus chain happens to go next, the first tile).
  QWidget* focus = QApplication::focusWidget();
  const bool barFocused =
      focus != nullptr && (idle_->isAncestorOf(focus) || printing_->isAncestorOf(focus));
  idle_->setVisible(!printing);
  printing_->setVisible(printing);
  if (printing) {
    runStatus_->setText(c.statusText() ? QString::fromStdString(*c.statusText())
                                       : QStringLiteral("Printing"));
    progress_->setValue(static_cast<int>(std::lround(std::clamp(c.progress(), 0.0, 1.0) * 100)));
  }
  copies_->setValue(c.copies());
  copies_->setEnabled(!blocked);
  setUp_->setVisible(!device);
  print_->setVisible(device.has_value());
  const int labels = c.selectedCount() * c.copies();
  print_->setText(labels == 1 ? QStringLiteral("Print 1 label")
                              : QStringLiteral("Print %1 labels").arg(labels));
  print_->setEnabled(c.canPrint());
  QWidget* now = QApplication::focusWidget();
  if (barFocused && (now == nullptr || !isAncestorOf(now) || !now->isVisible())) {
    QWidget* next = printing                                     ? static_cast<QWidget*>(stop_)
                    : print_->isVisible() && print_->isEnabled() ? static_cast<QWidget*>(print_)
                                                                 : static_cast<QWidget*>(setUp_);
    next->setFocus(Qt::OtherFocusReason);
  }
}

void PrintBar::print() {
  // A number typed but not yet committed (no Enter, the focus still in the box) is what the
  // user sees and means.
  if (copies_->isEnabled()) copies_->commit();
  if (controller_.canPrint()) actions_.printWithChecks();
}

void PrintBar::updatePrintIcon() {
  // White on the accent while enabled; disabled, in the disabled text colour on the grey button
  // (the style's own disabled version of a white icon would hardly show).
  QIcon icon;
  const QIcon enabled = glyphIcon(glyph::print, palette().color(QPalette::HighlightedText), 16);
  const QIcon disabled =
      glyphIcon(glyph::print, palette().color(QPalette::Disabled, QPalette::ButtonText), 16);
  for (const qreal ratio : {1.0, 2.0}) {
    const int side = static_cast<int>(16 * ratio);
    icon.addPixmap(enabled.pixmap(QSize(side, side)), QIcon::Normal);
    icon.addPixmap(disabled.pixmap(QSize(side, side)), QIcon::Disabled);
  }
  print_->setIcon(icon);
}

void PrintBar::changeEvent(QEvent* event) {
  if (event->type() == QEvent::PaletteChange) updatePrintIcon();
  QWidget::changeEvent(event);
}

void PrintBar::paintEvent(QPaintEvent* /*event*/) {
  QPainter painter(this);
  painter.fillRect(rect(), palette().color(QPalette::Window));
  // The divider along the top edge.
  painter.fillRect(QRect(0, 0, width(), 1), palette().color(QPalette::Mid));
}

// --- PrintPage -------------------------------------------------------------------------------

PrintPage::PrintPage(LabelController& controller, EventLoop& loop, PageActions actions,
                     QWidget* parent)
    : QWidget(parent),
      controller_(controller),
      loop_(loop),
      actions_(std::move(actions)),
      title_(new frame::PageTitle(QStringLiteral("Print labels"))),
      clear_(new QPushButton(QStringLiteral("Clear"))),
      addFiles_(new QPushButton(QStringLiteral("Add files"))),
      notices_(new frame::NoticeBars(controller, true)),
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
    if (!blocked()) spawn(loop_, controller_.importFiles());
  });
  auto* print = new QShortcut(QKeySequence::Print, this);
  print->setContext(Qt::WindowShortcut);
  connect(print, &QShortcut::activated, this, [this] { bar_->print(); });

  frame::useControlHeights(this);
  listener_ = controller_.addListener([this] { render(); });
  render();
}

PrintPage::~PrintPage() {
  controller_.removeListener(listener_);
}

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
  const bool blockedNow = controller_.busy() || controller_.searching();
  focus_.before(blockedNow);
  const LabelController& c = controller_;
  const auto& pages = c.pages();
  const bool any = !pages.empty();
  if (any) {
    const int count = static_cast<int>(pages.size());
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
  delayed_->setVisible(blocked() && !c.printing());
  if (any) {
    content_->setCurrentWidget(grid_);
  } else {
    content_->setCurrentWidget(empty_);
  }
  grid_->setPages(pages, c.settings().size(), !c.busy());
  empty_->render();
  bar_->render();
  focus_.after(blockedNow);
}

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
  if (blocked() || files.empty()) {
    event->ignore();
    return;
  }
  event->acceptProposedAction();
  spawn(loop_, controller_.importDropped(std::move(files)));
}

}  // namespace pellora::ui
