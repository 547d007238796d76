#include "app/ui/pages/quality_slider.h"

#include <QBoxLayout>
#include <QStyle>
#include <QStyleOptionSlider>

namespace pellora::ui {

QualitySlider::QualitySlider(int maximum, QWidget* parent)
    : QWidget(parent), slider_(new QSlider(Qt::Horizontal)), bubble_(new QLabel(this)) {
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
  // Room above the slider for the value label.
  column->setContentsMargins(0, 20, 0, 20);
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
    if (showing_ || slider_->isSliderDown()) return;
    // Keyboard, wheel or a click on the groove: a finished change.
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
