/*
 * Shows the printer, label size and copies with a print button, and swaps that block for a
 * progress display while a run is on. render() copies the controller's state into the widgets;
 * user actions go the other way, to the controller or to the window's page actions. The settings
 * read by the last render() are kept in shown_ and form the base for a change of size, so render()
 * has to follow every settings change. It is not subscribed to the controller here, so the call
 * must come from outside.
 */
#include "app/ui/pages/print_bar.h"

#include <QApplication>
#include <QBoxLayout>
#include <QPainter>

#include "app/ui/frame/accent_button.h"
#include "app/ui/frame/drop_down_list.h"
#include "app/ui/frame/styles.h"
#include "app/ui/icons/icons.h"
#include "app/ui/pages/page_text.h"
#include "async/spawn.h"

namespace pellora::ui {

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

  // activated fires only for a choice made by the user, so when render() sets the index nothing is
  // written back to the settings. The index is checked because it selects from the list of sizes,
  // which fillSizes() added in the same order.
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
  // The icon is set up separately because render() never touches it; afterwards only a palette
  // change rebuilds it.
  updatePrintIcon();
  render();
}

void PrintBar::render() {
  const LabelController& c = controller_;
  shown_ = c.settings();
  const bool blocked = c.busy() || c.searching();
  const auto device = c.device();
  const PrinterProfile profile = shown_.profile();
  // The profile comes from the settings whether or not there is a device, so the device decides if
  // its label may be shown.
  printerLine_->setText(device ? text(profile.label()) : QStringLiteral("No printer yet"));
  if (sizes_->currentIndex() != sizeIndex(shown_.size()))
    sizes_->setCurrentIndex(sizeIndex(shown_.size()));
  sizes_->setEnabled(!blocked);
  experimental_->setVisible(profile.classic());

  const bool printing = c.printing();
  // The focus stays in the bar when its blocks swap: on the stop button while printing, on the
  // print button after (never wherever the focus chain happens to go next, the first tile).
  QWidget* focus = QApplication::focusWidget();
  // Must be worked out before the blocks are swapped: hiding the focused widget makes Qt pass the
  // focus on, and it could no longer be told that the bar had it.
  const bool barFocused =
      focus != nullptr && (idle_->isAncestorOf(focus) || printing_->isAncestorOf(focus));
  idle_->setVisible(!printing);
  printing_->setVisible(printing);
  if (printing) {
    runStatus_->setText(c.statusText() ? QString::fromStdString(*c.statusText())
                                       : QStringLiteral("Printing"));
    // Progress is a fraction, pinned to 0 to 1 before it becomes a percentage: 0.456 shows as 46,
    // and 1.2 as 100.
    progress_->setValue(static_cast<int>(std::lround(std::clamp(c.progress(), 0.0, 1.0) * 100)));
  }
  copies_->setValue(c.copies());
  copies_->setEnabled(!blocked);
  setUp_->setVisible(!device);
  print_->setVisible(device.has_value());
  // Every selected page is printed once per copy, so 3 pages with 2 copies read "Print 6 labels".
  // Only a product of exactly 1 takes the singular; zero uses the plural.
  const int labels = c.selectedCount() * c.copies();
  print_->setText(labels == 1 ? QStringLiteral("Print 1 label")
                              : QStringLiteral("Print %1 labels").arg(labels));
  print_->setEnabled(c.canPrint());
  QWidget* now = QApplication::focusWidget();
  // Asked again because hiding or disabling widgets above may have moved the focus. It is moved
  // only if the bar had it before and it is now nowhere, outside the bar or on something hidden;
  // focus still on a visible widget of the bar, such as the size list, is left alone.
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
  // canPrint() is asked again here because the button's enabled state dates from the last
  // render(). It comes after the commit so that the check and the run follow the number in the
  // box.
  if (controller_.canPrint()) actions_.printWithChecks();
}

void PrintBar::updatePrintIcon() {
  // White on the accent while enabled; disabled, in the disabled text colour on the grey button
  // (the style's own disabled version of a white icon would hardly show).
  QIcon icon;
  const QIcon enabled = glyphIcon(glyph::print, palette().color(QPalette::HighlightedText), 16);
  const QIcon disabled =
      glyphIcon(glyph::print, palette().color(QPalette::Disabled, QPalette::ButtonText), 16);
  // Supplies 16 and 32 pixel versions, so that screens at double scale have a sharp one to use.
  // The colours are fixed in these pixmaps, which is why a new palette needs a new icon.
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
  // The bar paints its own background, as automatic filling is off. The fill comes first, or it
  // would cover the divider.
  painter.fillRect(rect(), palette().color(QPalette::Window));
  // The divider along the top edge.
  painter.fillRect(QRect(0, 0, width(), 1), palette().color(QPalette::Mid));
}

}  // namespace pellora::ui
