#include "app/ui/pages/copies_box.h"

#include <QLineEdit>
#include <QRegularExpression>
#include <algorithm>

namespace pellora::ui {

CopiesBox::CopiesBox(QWidget* parent) : QAbstractSpinBox(parent) {
  setFixedWidth(112);
  setAccessibleName(QStringLiteral("Copies"));
  setButtonSymbols(QAbstractSpinBox::UpDownArrows);
  setKeyboardTracking(false);
  lineEdit()->setText(QString::number(value_));
  connect(this, &QAbstractSpinBox::editingFinished, this, [this] { commit(); });
}

void CopiesBox::setValue(int value) {
  if (value == value_ && (hasFocus() || lineEdit()->text() == QString::number(value))) return;
  value_ = value;
  lineEdit()->setText(QString::number(value));
}

void CopiesBox::commit() {
  const QString text = lineEdit()->text().trimmed();
  int next = value_;
  static const QRegularExpression wholeNumber(QStringLiteral("^[+-]?[0-9]+$"));
  if (text.isEmpty()) {
    next = kMinimum;
  } else if (wholeNumber.match(text).hasMatch()) {
    bool fits = false;
    const qlonglong typed = text.toLongLong(&fits);
    // A number too long for any integer is still far out of range on one side.
    if (!fits)
      next = text.startsWith(u'-') ? kMinimum : kMaximum;
    else
      next = static_cast<int>(std::clamp<qlonglong>(typed, kMinimum, kMaximum));
  }
  give(next);
}

void CopiesBox::stepBy(int steps) {
  // A spin button first commits what was typed, then steps from there.
  commit();
  give(std::clamp(value_ + steps, kMinimum, kMaximum));
  selectAll();
}

void CopiesBox::give(int value) {
  lineEdit()->setText(QString::number(value));
  if (value == value_) return;
  value_ = value;
  if (onCommitted_) onCommitted_(value);
}

QValidator::State CopiesBox::validate(QString& /*input*/, int& /*position*/) const {
  // Anything may be typed; commit() decides what it means.
  return QValidator::Acceptable;
}

QAbstractSpinBox::StepEnabled CopiesBox::stepEnabled() const {
  if (!isEnabled()) return StepNone;
  StepEnabled enabled = StepNone;
  if (value_ > kMinimum) enabled |= StepDownEnabled;
  if (value_ < kMaximum) enabled |= StepUpEnabled;
  return enabled;
}

}  // namespace pellora::ui
