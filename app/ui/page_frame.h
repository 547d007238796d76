#pragma once

#include <QAbstractButton>
#include <QPointer>
#include <QWidget>
#include <functional>
#include <optional>
#include <vector>

#include "async/clock.h"
#include "async/event_loop.h"

class QLabel;
class QProgressBar;
class QVBoxLayout;
class QHBoxLayout;

namespace pellora::ui {

class HeadingLabel;

// Space at each side of every page, in logical pixels.
inline constexpr int kPageMargin = 40;

// A page heading: the title (title style, a heading for assistive technology), the subtitle under
// it in the secondary colour, and the actions in a row at the right end, aligned with the bottom
// of the title block.
class PageTitle final : public QWidget {
 public:
  explicit PageTitle(const QString& title, const QString& subtitle = {},
                     std::vector<QWidget*> actions = {}, QWidget* parent = nullptr);

  void setTitle(const QString& title);
  // An empty subtitle hides the line.
  void setSubtitle(const QString& subtitle);

 protected:
  void changeEvent(QEvent* event) override;

 private:
  void applyStyle();

  HeadingLabel* title_;
  QLabel* subtitle_;
};

// A vertically scrolling settings page: the title, then the notice bars, then the content in a
// column at most 1000 pixels wide, aligned to the top left. Add children to content().
class SettingsList final : public QWidget {
 public:
  explicit SettingsList(const QString& title, QWidget* notices = nullptr,
                        QWidget* parent = nullptr);

  QVBoxLayout* content() const { return column_; }
  void addWidget(QWidget* child);

 private:
  QVBoxLayout* column_;
};

// A group heading (body strong, a heading) above its cards, stacked closely; 32 pixels of space
// above the group unless it is the first.
class Group final : public QWidget {
 public:
  Group(const QString& title, bool first, QWidget* parent = nullptr);
  void addCard(QWidget* card);

 protected:
  void changeEvent(QEvent* event) override;

 private:
  HeadingLabel* heading_;
  QVBoxLayout* cards_;
};

// A bordered card, corner radius 6, at least 68 pixels tall: a 20-pixel icon, the title (body)
// over the subtitle (caption, secondary colour) and an optional trailing control. With a press
// action the whole card is one button whose accessible name is the title, and it takes the
// hover colour under the pointer; without one it is not pressable.
class SettingCard final : public QAbstractButton {
 public:
  struct Options {
    char16_t icon = 0;
    QString title = {};
    QString subtitle = {};
    QWidget* trailing = nullptr;
    std::function<void()> onPressed = {};
    std::optional<QColor> iconColor = {};
  };

  explicit SettingCard(Options options, QWidget* parent = nullptr);

  bool pressable() const { return static_cast<bool>(onPressed_); }
  void setTitle(const QString& title);
  void setSubtitle(const QString& subtitle);
  void setIconColor(std::optional<QColor> color);
  QString subtitle() const;

  QSize sizeHint() const override;
  QSize minimumSizeHint() const override;

 protected:
  void paintEvent(QPaintEvent* event) override;
  bool hitButton(const QPoint& pos) const override;
  void changeEvent(QEvent* event) override;
  void enterEvent(QEnterEvent* event) override;
  void leaveEvent(QEvent* event) override;

 private:
  void applyStyle();

  char16_t icon_;
  std::optional<QColor> iconColor_;
  std::function<void()> onPressed_;
  QLabel* iconLabel_;
  QLabel* title_;
  QLabel* subtitle_;
  bool hovered_ = false;
};

// A 4-pixel strip that shows an indeterminate progress bar only when it has been on screen for
// 400 milliseconds of loop time, so a short busy period never flashes a bar. Each time it is put
// on screen anew the delay starts again.
class DelayedProgress final : public QWidget {
 public:
  static constexpr Duration kDelay = std::chrono::milliseconds(400);

  explicit DelayedProgress(EventLoop& loop, QWidget* parent = nullptr);
  ~DelayedProgress() override;

  bool shown() const { return shown_; }

 protected:
  void showEvent(QShowEvent* event) override;
  void hideEvent(QHideEvent* event) override;

 private:
  void cancelDelay();

  EventLoop& loop_;
  std::optional<TimerId> timer_;
  bool shown_ = false;
  QProgressBar* bar_;
};

}  // namespace pellora::ui
