/*
 * Draws a settings row as a rounded card that acts as one button while it has a callback. Mouse
 * and keyboard input both end in press(), which checks the callback, the press flag and the
 * widget's enabled state before it calls out. The hover fill follows the same three conditions.
 * The icon is a pixmap coloured from the palette, so a change of role or palette has to render it
 * again.
 */
#include "app/ui/frame/setting_card.h"

#include <QBoxLayout>
#include <QIcon>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>

#include "app/ui/frame/accessibility.h"
#include "app/ui/frame/styles.h"
#include "app/ui/icons/icons.h"

namespace pellora::ui::frame {

SettingCard::SettingCard(char16_t icon, const QString& title, const QString& subtitle,
                         QWidget* parent)
    : QWidget(parent),
      glyph_(icon),
      icon_(new QLabel),
      title_(new QLabel(title)),
      subtitle_(new QLabel(subtitle)),
      trailing_(new QHBoxLayout) {
  markAccessibleCard(this, false);
  setMinimumHeight(68);
  // Makes Qt repaint the card when the pointer enters or leaves, which paintEvent() needs because
  // it reads underMouse().
  setAttribute(Qt::WA_Hover);
  icon_->setFixedSize(20, 20);
  title_->setWordWrap(true);
  subtitle_->setWordWrap(true);
  useCaptionStyle(subtitle_);
  useSecondaryColour(subtitle_);
  auto* text = new QVBoxLayout;
  text->setContentsMargins(0, 0, 0, 0);
  text->setSpacing(1);
  text->addStretch(1);
  text->addWidget(title_);
  text->addWidget(subtitle_);
  text->addStretch(1);
  trailing_->setSpacing(8);
  auto* row = new QHBoxLayout(this);
  row->setContentsMargins(16, 10, 16, 10);
  row->setSpacing(16);
  row->addWidget(icon_, 0, Qt::AlignVCenter);
  row->addLayout(text, 1);
  row->addLayout(trailing_);
  setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Minimum);
  updateIcon();
}

void SettingCard::setTitle(const QString& title) {
  title_->setText(title);
  // A card that is not pressable carries no accessible name of its own; setOnPressed() takes it
  // from the title once there is a callback.
  if (pressable()) setAccessibleName(title);
}

void SettingCard::setSubtitle(const QString& subtitle) {
  subtitle_->setText(subtitle);
}
QString SettingCard::title() const {
  return title_->text();
}
QString SettingCard::subtitle() const {
  return subtitle_->text();
}

void SettingCard::setIconRole(std::optional<QPalette::ColorRole> role) {
  iconRole_ = role;
  updateIcon();
}

void SettingCard::addTrailing(QWidget* control) {
  trailing_->addWidget(control, 0, Qt::AlignVCenter);
}

void SettingCard::setOnPressed(std::function<void()> onPressed) {
  onPressed_ = std::move(onPressed);
  markAccessibleCard(this, pressable());
  setFocusPolicy(pressable() ? Qt::StrongFocus : Qt::NoFocus);
  setAccessibleName(pressable() ? title_->text() : QString());
  setCursor(pressable() ? Qt::PointingHandCursor : Qt::ArrowCursor);
}

void SettingCard::setPressEnabled(bool enabled) {
  if (enabled == pressEnabled_) return;
  pressEnabled_ = enabled;
  setFocusPolicy(pressable() && enabled ? Qt::StrongFocus : Qt::NoFocus);
  update();
}

void SettingCard::press() {
  // Calling an empty std::function throws, hence the pressable() test. The conditions sit here so
  // that clicks, keys and direct calls all obey them.
  if (pressable() && pressEnabled_ && isEnabled()) onPressed_();
}

void SettingCard::updateIcon() {
  const QColor colour = palette().color(iconRole_.value_or(QPalette::Text));
  const QIcon icon = glyphIcon(glyph_, colour, 20);
  // An unknown code point gives a null icon. The label is then cleared but keeps its fixed 20
  // pixels, so titles still line up between cards.
  icon_->setPixmap(icon.isNull() ? QPixmap() : icon.pixmap(20, 20));
}

void SettingCard::changeEvent(QEvent* event) {
  if (event->type() == QEvent::PaletteChange) updateIcon();
  QWidget::changeEvent(event);
}

void SettingCard::paintEvent(QPaintEvent* /*event*/) {
  QPainter painter(this);
  painter.setRenderHint(QPainter::Antialiasing);
  const bool hover = underMouse() && pressable() && pressEnabled_ && isEnabled();
  painter.setPen(QPen(palette().color(QPalette::Mid), 1));
  painter.setBrush(palette().color(hover ? QPalette::AlternateBase : QPalette::Base));
  // The half pixel inset puts the centre of the 1 pixel pen on pixel centres, which keeps the
  // border crisp and inside the widget.
  painter.drawRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), 6, 6);
  if (showsFocusRing(this)) {
    painter.setPen(QPen(palette().color(QPalette::Highlight), 2));
    painter.setBrush(Qt::NoBrush);
    painter.drawRoundedRect(QRectF(rect()).adjusted(1, 1, -1, -1), 6, 6);
  }
}

void SettingCard::leaveEvent(QEvent* event) {
  // A press that leaves the card is given up: releasing it elsewhere presses nothing.
  pressedDown_ = false;
  QWidget::leaveEvent(event);
}

void SettingCard::mousePressEvent(QMouseEvent* event) {
  // The press is noted even while presses are switched off, because press() makes that decision at
  // the release.
  if (event->button() == Qt::LeftButton && pressable()) {
    pressedDown_ = true;
    event->accept();
    return;
  }
  QWidget::mousePressEvent(event);
}

void SettingCard::mouseReleaseEvent(QMouseEvent* event) {
  if (event->button() == Qt::LeftButton && pressedDown_) {
    pressedDown_ = false;
    // Qt keeps sending mouse events to the widget where the button went down, so the release can
    // lie outside the card; such a release is dropped.
    if (rect().contains(event->position().toPoint())) press();
    event->accept();
    return;
  }
  QWidget::mouseReleaseEvent(event);
}

void SettingCard::keyPressEvent(QKeyEvent* event) {
  const int key = event->key();
  // The key is consumed even when press() refuses it. A card that already had the focus can still
  // receive keys after setPressEnabled(false), since a new focus policy does not take the focus
  // away.
  if (pressable() && (key == Qt::Key_Space || key == Qt::Key_Return || key == Qt::Key_Enter)) {
    press();
    event->accept();
    return;
  }
  QWidget::keyPressEvent(event);
}

}  // namespace pellora::ui::frame
