/*
 * Paints an on/off switch with a sliding knob and pairs it with a text and a callback. A user's
 * click and a change by the program take different paths: a click starts the slide in
 * nextCheckState(), and the clicked signal then updates the text and calls the callback, while
 * setValue() makes the knob jump through checkStateSet() and calls nobody. Showing a stored value
 * is therefore not reported as a change.
 */
#include "app/ui/pages/toggle.h"

#include <QBoxLayout>
#include <QPainter>

#include "app/ui/frame/styles.h"

namespace pellora::ui {

ToggleSwitch::ToggleSwitch(QWidget* parent) : QAbstractButton(parent) {
  setCheckable(true);
  setFocusPolicy(Qt::StrongFocus);
  setCursor(Qt::PointingHandCursor);
  slide_.setDuration(120);
  connect(&slide_, &QVariantAnimation::valueChanged, this, [this](const QVariant& value) {
    knob_ = value.toReal();
    update();
  });
}

QSize ToggleSwitch::sizeHint() const {
  return {40, 20};
}

void ToggleSwitch::checkStateSet() {
  // Set from the program: no animation.
  slide_.stop();
  knob_ = isChecked() ? 1.0 : 0.0;
  update();
}

void ToggleSwitch::nextCheckState() {
  QAbstractButton::nextCheckState();
  slide_.stop();
  // Starts from where the knob is now, so a second click at 0.6 on the way to on slides back from
  // 0.6 to 0 without a jump.
  slide_.setStartValue(knob_);
  slide_.setEndValue(isChecked() ? 1.0 : 0.0);
  slide_.start();
}

void ToggleSwitch::paintEvent(QPaintEvent* /*event*/) {
  QPainter painter(this);
  painter.setRenderHint(QPainter::Antialiasing);
  const QRectF pill = QRectF(rect()).adjusted(1, 1, -1, -1);
  const qreal radius = pill.height() / 2;
  const QPalette::ColorGroup group = isEnabled() ? QPalette::Active : QPalette::Disabled;
  // The colours follow the checked state at once; the knob's position alone is animated.
  const bool on = isChecked();
  const QColor accent = palette().color(group, QPalette::Highlight);
  const QColor text = palette().color(group, QPalette::Text);
  if (on) {
    painter.setPen(Qt::NoPen);
    painter.setBrush(isEnabled() ? accent : palette().color(group, QPalette::Mid));
  } else {
    painter.setPen(QPen(palette().color(group, QPalette::PlaceholderText), 1));
    painter.setBrush(palette().color(group, QPalette::Base));
  }
  painter.drawRoundedRect(pill, radius, radius);
  const qreal knobSize = pill.height() - 8;
  // At the hinted 40 by 20 the pill is 38 by 18 and the knob 10 wide, which leaves 20 pixels of
  // travel: left is 5 when off, 15 halfway and 25 when on.
  const qreal left = pill.left() + 4 + knob_ * (pill.width() - 8 - knobSize);
  painter.setPen(Qt::NoPen);
  painter.setBrush(on ? palette().color(group, QPalette::HighlightedText) : text);
  painter.drawEllipse(QRectF(left, pill.top() + 4, knobSize, knobSize));
  if (frame::showsFocusRing(this)) {
    painter.setPen(QPen(text, 1.5));
    painter.setBrush(Qt::NoBrush);
    painter.drawRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), radius + 1, radius + 1);
  }
}

Toggle::Toggle(QWidget* parent)
    : QWidget(parent), state_(new QLabel(QStringLiteral("Off"))), switch_(new ToggleSwitch) {
  state_->setFixedWidth(28);
  state_->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
  auto* row = new QHBoxLayout(this);
  row->setContentsMargins(0, 0, 0, 0);
  row->setSpacing(12);
  row->addWidget(state_);
  row->addWidget(switch_);
  switch_->setEnabled(false);
  connect(switch_, &QAbstractButton::clicked, this, [this](bool checked) {
    state_->setText(checked ? QStringLiteral("On") : QStringLiteral("Off"));
    if (onChanged_) onChanged_(checked);
  });
}

void Toggle::setValue(bool value) {
  // Qt calls checkStateSet() even when the value stays the same. Without this comparison, a render
  // that confirms the user's own click would cut the slide short.
  if (switch_->isChecked() != value) switch_->setChecked(value);
  state_->setText(value ? QStringLiteral("On") : QStringLiteral("Off"));
}

void Toggle::setOnChanged(std::function<void(bool)> onChanged) {
  onChanged_ = std::move(onChanged);
  switch_->setEnabled(static_cast<bool>(onChanged_));
}

}  // namespace pellora::ui
