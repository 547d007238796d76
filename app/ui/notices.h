#pragma once

#include <QWidget>
#include <functional>

#include "app/controller/label_controller.h"

class QLabel;
class QToolButton;

namespace pellora::ui {

// One notice bar: a symbol, the title above the text, and a close button when it can be closed.
class NoticeBar final : public QWidget {
 public:
  enum class Severity { error, information };

  NoticeBar(Severity severity, std::function<void()> onClose, QWidget* parent = nullptr);

  void setContent(const QString& title, const QString& text);
  QString title() const;
  QString text() const;
  // The close button, or nullptr for a bar without one.
  QToolButton* closeButton() const { return close_; }

 protected:
  void paintEvent(QPaintEvent* event) override;
  void changeEvent(QEvent* event) override;

 private:
  void applyStyle();

  Severity severity_;
  QLabel* symbol_;
  QLabel* title_;
  QLabel* text_;
  QToolButton* close_ = nullptr;
};

// The notice bars for the top of a page, kept up to date from the controller: the error bar
// ("Something went wrong", closable; closing clears the error) first, then, when `messages` is
// set, the information bar with the status text ("Printing" while a print runs, "Note"
// otherwise). Zero, one or two bars; the widget is hidden when there are none.
class Notices final : public QWidget {
 public:
  Notices(LabelController& controller, bool messages, QWidget* parent = nullptr);
  ~Notices() override;

  NoticeBar* errorBar() const { return error_; }
  NoticeBar* statusBar() const { return status_; }

  // Brings the bars up to date with the controller; the change listener calls it.
  void refresh();

 private:
  LabelController& controller_;
  bool messages_;
  LabelController::ListenerId listener_;
  NoticeBar* error_;
  NoticeBar* status_;
};

}  // namespace pellora::ui
