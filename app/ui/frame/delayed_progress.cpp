/*
 * Showing the strip starts a timer on the event loop, and the bar appears only when it fires.
 * Hiding or destroying the strip cancels the timer, so the callback can't reach a deleted widget.
 * timer_ holds an id only while a call is pending.
 */
#include "app/ui/frame/delayed_progress.h"

#include <QBoxLayout>
#include <QProgressBar>

#include "async/event_loop.h"

namespace pellora::ui::frame {

DelayedProgress::DelayedProgress(EventLoop& loop, QWidget* parent)
    : QWidget(parent), loop_(loop), bar_(new QProgressBar(this)) {
  setFixedHeight(4);
  // An empty range makes Qt draw a busy indicator instead of a percentage.
  bar_->setRange(0, 0);
  bar_->setTextVisible(false);
  bar_->setAccessibleName(QStringLiteral("Preparing label previews"));
  bar_->hide();
  auto* row = new QHBoxLayout(this);
  row->setContentsMargins(0, 0, 0, 0);
  row->addWidget(bar_);
}

DelayedProgress::~DelayedProgress() {
  stopTimer();
}

bool DelayedProgress::barShown() const {
  return !bar_->isHidden();
}

void DelayedProgress::showEvent(QShowEvent* event) {
  QWidget::showEvent(event);
  stopTimer();
  bar_->hide();
  timer_ = loop_.schedule(loop_.now() + kDelay, [this] {
    timer_.reset();
    if (isVisible()) bar_->show();
  });
}

void DelayedProgress::hideEvent(QHideEvent* event) {
  stopTimer();
  bar_->hide();
  QWidget::hideEvent(event);
}

void DelayedProgress::stopTimer() {
  if (timer_) loop_.cancel(*timer_);
  timer_.reset();
}

}  // namespace pellora::ui::frame
