/*
 * Draws a rounded message bar whose severity picks the tint, the disc and its sign. Title and text
 * live in child labels and are mirrored into the accessible name and description, so they should
 * be changed through the setters. The close button is shown only while a close callback is set,
 * and the bar leaves hiding itself to that callback.
 */
#include "app/ui/frame/notice_bar.h"

#include <QBoxLayout>
#include <QPainter>

#include "app/ui/frame/styles.h"

namespace pellora::ui::frame {

QColor NoticeBar::colour(Severity severity) {
  switch (severity) {
    case Severity::error:
      return {0xC4, 0x2B, 0x1C};
    case Severity::warning:
      return {0x9D, 0x5D, 0x00};
    case Severity::success:
      return {0x0F, 0x7B, 0x0F};
    case Severity::information:
      break;
  }
  return {0x00, 0x5F, 0xB8};
}

NoticeBar::NoticeBar(Severity severity, QWidget* parent)
    : QFrame(parent),
      severity_(severity),
      title_(new QLabel),
      text_(new QLabel),
      close_(new QPushButton(QStringLiteral("\u2715"))) {
  useStrongStyle(title_);
  text_->setWordWrap(true);
  text_->setTextInteractionFlags(Qt::TextSelectableByMouse);
  close_->setAccessibleName(QStringLiteral("Close"));
  close_->setFlat(true);
  close_->setFixedSize(32, 32);
  close_->hide();
  // The callback is looked up at each click, so a later setOnClose() takes effect without
  // reconnecting.
  QObject::connect(close_, &QPushButton::clicked, this, [this] {
    if (onClose_) onClose_();
  });
  auto* block = new QVBoxLayout;
  block->setContentsMargins(0, 0, 0, 0);
  block->setSpacing(2);
  block->addWidget(title_);
  block->addWidget(text_);
  auto* row = new QHBoxLayout(this);
  // The left margin makes room for the painted disc, which ends at 14 + 16 = 30, leaving 10 pixels
  // before the title.
  row->setContentsMargins(40, 10, 8, 10);
  row->addLayout(block, 1);
  row->addWidget(close_, 0, Qt::AlignTop);
  // Maximum keeps a layout from stretching the bar taller than its content.
  setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Maximum);
}

void NoticeBar::setTitle(const QString& title) {
  title_->setText(title);
  setAccessibleName(title);
}

void NoticeBar::setText(const QString& text) {
  text_->setText(text);
  setAccessibleDescription(text);
}

void NoticeBar::setOnClose(std::function<void()> onClose) {
  onClose_ = std::move(onClose);
  // An empty function removes the button again.
  close_->setVisible(static_cast<bool>(onClose_));
}

QString NoticeBar::title() const {
  return title_->text();
}
QString NoticeBar::text() const {
  return text_->text();
}

void NoticeBar::paintEvent(QPaintEvent* /*event*/) {
  QPainter painter(this);
  painter.setRenderHint(QPainter::Antialiasing);
  const QColor mark = colour(severity_);
  QColor fill = palette().color(QPalette::Base);
  QColor tint = mark;
  // A dark window gets the stronger tint, 70 of 255 against 36 on a light one.
  tint.setAlpha(palette().color(QPalette::Window).lightness() < 128 ? 70 : 36);
  const QRectF box = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
  painter.setPen(QPen(palette().color(QPalette::Mid), 1));
  // The opaque base goes down first, so the translucent tint blends with the card colour and not
  // with whatever lies behind the bar.
  painter.setBrush(fill);
  painter.drawRoundedRect(box, 4, 4);
  painter.setBrush(tint);
  painter.drawRoundedRect(box, 4, 4);
  // The severity mark: a filled disc with a sign, left of the title.
  const QRectF disc(14, 13, 16, 16);
  painter.setPen(Qt::NoPen);
  painter.setBrush(mark);
  painter.drawEllipse(disc);
  painter.setPen(Qt::white);
  QFont font = painter.font();
  font.setBold(true);
  font.setPixelSize(11);
  painter.setFont(font);
  const QString sign = severity_ == Severity::error     ? QStringLiteral("\u2715")
                       : severity_ == Severity::success ? QStringLiteral("\u2713")
                       : severity_ == Severity::warning ? QStringLiteral("!")
                                                        : QStringLiteral("i");
  painter.drawText(disc, Qt::AlignCenter, sign);
}

}  // namespace pellora::ui::frame
