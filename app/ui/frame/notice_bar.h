#pragma once

#include <QAbstractButton>
#include <QColor>
#include <QFrame>
#include <QLabel>
#include <QPushButton>
#include <functional>

namespace pellora::ui::frame {

// An information bar: a severity mark, the title above the text, and an optional close button.
class NoticeBar : public QFrame {
 public:
  enum class Severity { error, warning, information, success };
  NoticeBar(Severity severity, QWidget* parent = nullptr);
  // The colour of a severity's mark and tint.
  static QColor colour(Severity severity);
  void setTitle(const QString& title);
  void setText(const QString& text);
  // With a callback the bar has a close button that calls it.
  void setOnClose(std::function<void()> onClose);
  QString title() const;
  QString text() const;
  Severity severity() const { return severity_; }
  QAbstractButton* closeButton() const { return close_; }

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  Severity severity_;
  QLabel* title_;
  QLabel* text_;
  QPushButton* close_;
  std::function<void()> onClose_;
};

}  // namespace pellora::ui::frame
