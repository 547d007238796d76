/*
 * Builds a centred invitation inside a scroll area and keeps its hint, buttons and icon in step
 * with the controller. The constructor assembles the widgets once and ends with render(), which
 * rereads the settings, the activity flags and the palette. A palette change runs render() again,
 * but nothing here listens to the controller, so a change there shows only after another call to
 * render(). Clicks start the controller's asynchronous work on the stored event loop.
 */
#include "app/ui/pages/empty_state.h"

#include <QBoxLayout>
#include <QEvent>

#include "app/ui/frame/accent_button.h"
#include "app/ui/frame/styles.h"
#include "app/ui/icons/icons.h"
#include "async/spawn.h"

namespace pellora::ui {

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
  // The lambdas use the controller and the loop at click time through stored references, so both
  // must outlive this widget.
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
  // Equal stretches above and below centre the block vertically. As the scroll area resizes its
  // content, these stretches absorb spare height, and scrolling starts only when the block no
  // longer fits.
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
  // A null icon gives an empty pixmap, which clears the label instead of leaving the previous
  // colour's drawing in place.
  icon_->setPixmap(icon.isNull() ? QPixmap() : icon.pixmap(48, 48));
}

void EmptyState::changeEvent(QEvent* event) {
  // Only here is this widget's own palette the new one: its parent hears of the change first.
  if (event->type() == QEvent::PaletteChange) render();
  QScrollArea::changeEvent(event);
}

}  // namespace pellora::ui
