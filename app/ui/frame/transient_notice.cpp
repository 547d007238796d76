/*
 * Shows a message over a window until the timer, the close button, a newer notice or the window's
 * own destruction removes it. The notice is a child of the window and filters its events, so that
 * it can move back to the bottom centre after a resize. The destructor cancels a timer that is
 * still pending, because its callback would touch the deleted notice.
 */
#include "app/ui/frame/transient_notice.h"

#include <QBoxLayout>
#include <QEvent>
#include <QPainter>
#include <QPushButton>

#include "app/ui/frame/notice_bar.h"
#include "async/event_loop.h"

namespace pellora::ui::frame {

QList<TransientNotice*> TransientNotice::inWindow(QWidget* window) {
  QList<TransientNotice*> notices;
  for (QObject* child : window->children()) {
    // A notice is a direct child of its window, so one level is enough. The class has no Q_OBJECT,
    // which qobject_cast would need.
    if (auto* notice = dynamic_cast<TransientNotice*>(child)) notices << notice;
  }
  return notices;
}

TransientNotice* TransientNotice::show(QWidget* window, EventLoop& loop, const QString& text) {
  // The list is a separate copy, so deleting notices, which also removes them from the window's
  // children, does not disturb the loop.
  for (TransientNotice* old : inWindow(window)) delete old;
  auto* notice = new TransientNotice(window, loop, text);
  notice->place();
  // Qualified because the static show() hides the inherited one.
  notice->QWidget::show();
  notice->raise();
  return notice;
}

TransientNotice::TransientNotice(QWidget* window, EventLoop& loop, const QString& text)
    : QFrame(window), loop_(loop), text_(new QLabel(text)) {
  setAccessibleName(text);
  auto* close = new QPushButton(QStringLiteral("\u2715"));
  close->setAccessibleName(QStringLiteral("Close"));
  close->setFlat(true);
  close->setFixedSize(28, 28);
  // The button is a child of the notice and is still emitting its signal here, so the deletion
  // waits for the event loop.
  QObject::connect(close, &QPushButton::clicked, this, [this] { deleteLater(); });
  auto* row = new QHBoxLayout(this);
  // The wide left margin keeps the text clear of the disc, which paintEvent() draws from x 14 to
  // 30.
  row->setContentsMargins(40, 8, 8, 8);
  row->setSpacing(12);
  row->addWidget(text_);
  row->addWidget(close);
  window->installEventFilter(this);
  timer_ = loop_.schedule(loop_.now() + kShown, [this] {
    // The timer has fired, so its id is cleared first; otherwise the destructor would try to
    // cancel it.
    timer_.reset();
    delete this;
  });
}

TransientNotice::~TransientNotice() {
  if (timer_) loop_.cancel(*timer_);
}

QString TransientNotice::text() const {
  return text_->text();
}

bool TransientNotice::eventFilter(QObject* watched, QEvent* event) {
  if (watched == parent() && event->type() == QEvent::Resize) place();
  return QFrame::eventFilter(watched, event);
}

void TransientNotice::place() {
  adjustSize();
  const QWidget* window = parentWidget();
  // A 300 by 44 notice in an 800 by 600 window lands at x 250 and y 532.
  move((window->width() - width()) / 2, window->height() - height() - 24);
}

void TransientNotice::paintEvent(QPaintEvent* /*event*/) {
  QPainter painter(this);
  painter.setRenderHint(QPainter::Antialiasing);
  const QRectF box = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
  painter.setPen(QPen(palette().color(QPalette::Mid), 1));
  painter.setBrush(palette().color(QPalette::Base));
  // The Base fill goes underneath because the tint, with an alpha of 40 out of 255, would let the
  // page show through.
  painter.drawRoundedRect(box, 6, 6);
  QColor tint = NoticeBar::colour(NoticeBar::Severity::success);
  tint.setAlpha(40);
  painter.setBrush(tint);
  painter.drawRoundedRect(box, 6, 6);
  const QRectF disc(14, (height() - 16) / 2.0, 16, 16);
  painter.setPen(Qt::NoPen);
  painter.setBrush(NoticeBar::colour(NoticeBar::Severity::success));
  painter.drawEllipse(disc);
  painter.setPen(Qt::white);
  painter.drawText(disc, Qt::AlignCenter, QStringLiteral("\u2713"));
}

}  // namespace pellora::ui::frame
