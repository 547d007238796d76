#pragma once

#include <QFrame>
#include <QLabel>
#include <QList>
#include <optional>

#include "async/clock.h"

namespace pellora {
class EventLoop;
}  // namespace pellora

namespace pellora::ui::frame {

// A short success message at the bottom centre of a window, with a close button; it closes
// itself after `kShown`. A newer notice in the same window replaces an older one.
class TransientNotice : public QFrame {
 public:
  static constexpr Duration kShown = std::chrono::seconds(3);
  static TransientNotice* show(QWidget* window, EventLoop& loop, const QString& text);
  // The notices shown in `window`.
  static QList<TransientNotice*> inWindow(QWidget* window);
  ~TransientNotice() override;
  QString text() const;

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;
  void paintEvent(QPaintEvent* event) override;

 private:
  TransientNotice(QWidget* window, EventLoop& loop, const QString& text);
  void place();

  EventLoop& loop_;
  QLabel* text_;
  std::optional<TimerId> timer_;
};

}  // namespace pellora::ui::frame
