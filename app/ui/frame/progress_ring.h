#pragma once

#include <QVariantAnimation>
#include <QWidget>

namespace pellora::ui::frame {

// An indeterminate ring, `diameter` pixels across, that turns while it is on screen.
class ProgressRing : public QWidget {
 public:
  explicit ProgressRing(int diameter, qreal stroke, QWidget* parent = nullptr);
  QSize sizeHint() const override;

 protected:
  void paintEvent(QPaintEvent* event) override;
  void showEvent(QShowEvent* event) override;
  void hideEvent(QHideEvent* event) override;

 private:
  int diameter_;
  qreal stroke_;
  QVariantAnimation turn_;
};

}  // namespace pellora::ui::frame
