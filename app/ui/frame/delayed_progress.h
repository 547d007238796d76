#pragma once

#include <QWidget>
#include <optional>

#include "async/clock.h"

class QProgressBar;

namespace pellora {
class EventLoop;
}  // namespace pellora

namespace pellora::ui::frame {

// A strip 4 pixels high that shows an indeterminate progress bar once it has been on screen
// for 400 milliseconds; each time it is shown anew the delay starts again.
class DelayedProgress : public QWidget {
 public:
  static constexpr Duration kDelay = std::chrono::milliseconds(400);
  explicit DelayedProgress(EventLoop& loop, QWidget* parent = nullptr);
  ~DelayedProgress() override;
  bool barShown() const;

 protected:
  void showEvent(QShowEvent* event) override;
  void hideEvent(QHideEvent* event) override;

 private:
  void stopTimer();

  EventLoop& loop_;
  QProgressBar* bar_;
  std::optional<TimerId> timer_;
};

}  // namespace pellora::ui::frame
