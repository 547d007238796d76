#pragma once

#include <QAbstractSpinBox>
#include <functional>

namespace pellora::ui {

// The number box for copies: whole numbers 1..99 with spin buttons inside. The user may type
// anything; a value is committed by a spin button, Enter or leaving the box, and then
// clamped to 1..99 (an empty box gives 1, text that is not a number gives back the last valid
// value). The callback hears only committed values that differ from the last one given.
class CopiesBox : public QAbstractSpinBox {
 public:
  static constexpr int kMinimum = 1;
  static constexpr int kMaximum = 99;

  explicit CopiesBox(QWidget* parent = nullptr);

  void setOnCommitted(std::function<void(int)> onCommitted) {
    onCommitted_ = std::move(onCommitted);
  }
  // Shows the controller's value. A value being typed is left alone unless the controller's
  // value itself changed.
  void setValue(int value);
  int value() const { return value_; }
  // The text field inside the box.
  QLineEdit* editor() const { return lineEdit(); }

  // Commits what the box shows, as Enter or leaving the box does.
  void commit();

  void stepBy(int steps) override;
  QValidator::State validate(QString& input, int& position) const override;

 protected:
  StepEnabled stepEnabled() const override;

 private:
  void give(int value);

  int value_ = 1;
  std::function<void(int)> onCommitted_;
};

}  // namespace pellora::ui
