#include "app/ui/pages/quality_slider.h"

#include <QBoxLayout>
#include <QMouseEvent>
#include <QStyle>
#include <QStyleOptionSlider>
#include <QWheelEvent>

#include "app/ui/frame/drop_down_list.h"

namespace pellora::ui {
namespace {

// The slider inside: the mouse wheel over it scrolls the page instead of moving it, and a press
// on the track puts the thumb under the pointer and starts a drag there, so that it ends, like
// every drag, in one change when the button is released.
class TrackSlider final : public QSlider {
 public:
  using QSlider::QSlider;

  // Set while the thumb jumps to a press on the track: that move is not a change yet.
  bool jumping() const { return jumping_; }

 protected:
  void wheelEvent(QWheelEvent* event) override { frame::passWheelToPage(this, event); }

  void mousePressEvent(QMouseEvent* event) override {
    if (event->button() != Qt::LeftButton || handleRect().contains(event->position().toPoint())) {
      QSlider::mousePressEvent(event);
      return;
    }
    jumping_ = true;
    setSliderPosition(valueAt(event->position().toPoint()));
    jumping_ = false;
    // The press now lands on the thumb: a drag begins.
    const QPointF onHandle = handleRect().center();
    QMouseEvent press(event->type(), onHandle,
                      event->globalPosition() + (onHandle - event->position()), event->button(),
                      event->buttons(), event->modifiers());
    QSlider::mousePressEvent(&press);
    event->setAccepted(press.isAccepted());
  }

 private:
  QRect handleRect() const {
    QStyleOptionSlider option;
    initStyleOption(&option);
    return style()->subControlRect(QStyle::CC_Slider, &option, QStyle::SC_SliderHandle, this);
  }

  // The value whose thumb is centred on `point`.
  int valueAt(QPoint point) const {
    QStyleOptionSlider option;
    initStyleOption(&option);
    const QRect groove =
        style()->subControlRect(QStyle::CC_Slider, &option, QStyle::SC_SliderGroove, this);
    const QRect handle = handleRect();
    const int first = groove.x();
    const int last = groove.right() - handle.width() + 1;
    return QStyle::sliderValueFromPosition(minimum(), maximum(),
                                           point.x() - handle.width() / 2 - first, last - first,
                                           option.upsideDown);
  }

  bool jumping_ = false;
};

}  // namespace

QualitySlider::QualitySlider(int maximum, QWidget* parent)
    : QWidget(parent), slider_(new TrackSlider(Qt::Horizontal)), bubble_(new QLabel(this)) {
  slider_->setRange(1, maximum);
  slider_->setSingleStep(1);
  slider_->setPageStep(1);
  slider_->setTickPosition(QSlider::NoTicks);
  slider_->setFixedWidth(220);
  slider_->setTracking(true);
  slider_->setFocusPolicy(Qt::StrongFocus);
  bubble_->setAlignment(Qt::AlignCenter);
  bubble_->setAutoFillBackground(true);
  bubble_->setBackgroundRole(QPalette::ToolTipBase);
  bubble_->setForegroundRole(QPalette::ToolTipText);
  bubble_->setFrameShape(QFrame::Box);
  bubble_->hide();
  auto* column = new QVBoxLayout(this);
  // Room above the slider for the value label, kept small so that a card with a slider is no
  // taller than the others.
  column->setContentsMargins(0, 12, 0, 12);
  column->addWidget(slider_);

  connect(slider_, &QSlider::sliderPressed, this, [this] {
    dragValue_ = slider_->value();
    placeBubble();
    bubble_->show();
  });
  connect(slider_, &QSlider::sliderMoved, this, [this](int position) {
    dragValue_ = position;
    placeBubble();
  });
  connect(slider_, &QSlider::sliderReleased, this, [this] {
    const int end = slider_->value();
    dragValue_.reset();
    bubble_->hide();
    if (onChanged_) {
      onChanged_(end);
    } else {
      slider_->setValue(value_);
    }
    updateEnabled();
  });
  connect(slider_, &QSlider::valueChanged, this, [this](int position) {
    if (showing_ || slider_->isSliderDown() || static_cast<TrackSlider*>(slider_)->jumping())
      return;
    // The keyboard: a finished change.
    if (onChanged_ && position != value_) onChanged_(position);
  });
  updateEnabled();
}

void QualitySlider::setValue(int value) {
  value_ = value;
  if (dragValue_) return;
  showing_ = true;
  slider_->setValue(value);
  showing_ = false;
}

void QualitySlider::setOnChanged(std::function<void(int)> onChanged) {
  onChanged_ = std::move(onChanged);
  updateEnabled();
}

void QualitySlider::updateEnabled() {
  slider_->setEnabled(static_cast<bool>(onChanged_) || dragValue_.has_value());
}

void QualitySlider::placeBubble() {
  const int shown = dragValue_.value_or(value_);
  bubble_->setText(QString::number(shown));
  bubble_->adjustSize();
  bubble_->resize(std::max(bubble_->width() + 8, 24), bubble_->height());
  QStyleOptionSlider option;
  option.initFrom(slider_);
  option.orientation = Qt::Horizontal;
  option.minimum = slider_->minimum();
  option.maximum = slider_->maximum();
  option.sliderPosition = shown;
  option.sliderValue = shown;
  const QRect handle = slider_->style()->subControlRect(QStyle::CC_Slider, &option,
                                                        QStyle::SC_SliderHandle, slider_);
  const QPoint centre = slider_->mapTo(this, handle.center());
  bubble_->move(centre.x() - bubble_->width() / 2, 0);
  bubble_->raise();
}

}  // namespace pellora::ui
