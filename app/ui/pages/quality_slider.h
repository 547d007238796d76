#pragma once

#include <QLabel>
#include <QSlider>
#include <QWidget>
#include <functional>
#include <optional>

namespace pellora::ui {

// A horizontal slider, 220 pixels wide, over the whole numbers 1..maximum. While the thumb is
// dragged it shows the value under the pointer in a label above the thumb and tells nobody;
// when the drag ends it calls the callback once with the end value. A press on the track moves
// the thumb there and starts a drag (one call on release); a change by keyboard is reported at
// once; the mouse wheel over it scrolls the page and changes nothing. Without a callback it is
// disabled, except that a drag already under way may finish (then nobody is told).
class QualitySlider : public QWidget {
 public:
  explicit QualitySlider(int maximum, QWidget* parent = nullptr);

  // The value the owner stored; shown unless a drag is under way.
  void setValue(int value);
  void setOnChanged(std::function<void(int)> onChanged);

  int value() const { return value_; }
  int maximum() const { return slider_->maximum(); }
  // The value under the pointer during a drag.
  std::optional<int> dragValue() const { return dragValue_; }
  QSlider* control() const { return slider_; }
  QLabel* valueLabel() const { return bubble_; }

 private:
  void updateEnabled();
  void placeBubble();

  QSlider* slider_;
  QLabel* bubble_;
  int value_ = 1;
  std::optional<int> dragValue_;
  std::function<void(int)> onChanged_;
  // Set while the slider is moved to the owner's value, so that the move is not a change.
  bool showing_ = false;
};

}  // namespace pellora::ui
