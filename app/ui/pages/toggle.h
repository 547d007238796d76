#pragma once

#include <QAbstractButton>
#include <QLabel>
#include <QVariantAnimation>
#include <QWidget>
#include <functional>

namespace pellora::ui {

// The switch itself: a pill with a knob, checkable, operated by click or the space bar.
class ToggleSwitch : public QAbstractButton {
 public:
  explicit ToggleSwitch(QWidget* parent = nullptr);
  QSize sizeHint() const override;

 protected:
  void paintEvent(QPaintEvent* event) override;
  void checkStateSet() override;
  void nextCheckState() override;

 private:
  // The knob's place between off (0) and on (1), animated.
  qreal knob_ = 0;
  QVariantAnimation slide_;
};

// An on/off switch with "On" or "Off" right-aligned in a 28-pixel box in front of it. Switching
// calls the callback with the new value; without a callback the switch is disabled.
class Toggle : public QWidget {
 public:
  explicit Toggle(QWidget* parent = nullptr);
  void setValue(bool value);
  bool value() const { return switch_->isChecked(); }
  // The callback, or none to disable the switch.
  void setOnChanged(std::function<void(bool)> onChanged);
  ToggleSwitch* control() const { return switch_; }
  QLabel* stateLabel() const { return state_; }

 private:
  QLabel* state_;
  ToggleSwitch* switch_;
  std::function<void(bool)> onChanged_;
};

}  // namespace pellora::ui
