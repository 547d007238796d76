#pragma once

#include <QString>
#include <QWidget>

namespace pellora::ui::frame {

// One line of text cut with an ellipsis when it does not fit.
class ElidedLabel : public QWidget {
 public:
  explicit ElidedLabel(QWidget* parent = nullptr);
  void setText(const QString& text);
  QString text() const { return text_; }
  QSize sizeHint() const override;
  QSize minimumSizeHint() const override;

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  QString text_;
};

}  // namespace pellora::ui::frame
