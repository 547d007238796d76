#pragma once

#include <QAbstractButton>
#include <QComboBox>
#include <QFrame>
#include <QIcon>
#include <QLabel>
#include <QPointer>
#include <QPushButton>
#include <QScrollArea>
#include <QVariantAnimation>
#include <QWheelEvent>
#include <QWidget>
#include <functional>
#include <optional>

#include "app/ui/icons.h"
#include "async/clock.h"

class QBoxLayout;
class QHBoxLayout;
class QVBoxLayout;
class QProgressBar;

#include "app/controller/label_controller.h"

namespace pellora {
class EventLoop;
}  // namespace pellora

// The frame every page is built from: the page title, the notice bars, the settings-style
// list of groups and cards, the delayed progress strip, the transient notice and a few small
// controls. Everything paints from the widget's palette, which the window sets per theme:
// Window page, Base card, AlternateBase card hover, Text primary text, PlaceholderText
// secondary text, Highlight accent, HighlightedText text on accent, Mid card border.
namespace pellora::ui::frame {

// Type styles.
void useTitleStyle(QWidget* widget);     // page title
void useSubtitleStyle(QWidget* widget);  // heading of the empty state
void useStrongStyle(QWidget* widget);    // group headings, the printer line
void useCaptionStyle(QWidget* widget);   // subtitles of cards, small print
// Secondary text colour (the palette's PlaceholderText).
void useSecondaryColour(QWidget* widget);

// Gives the buttons, lists and number boxes inside `root` the desktop height of 32 pixels.
void useControlHeights(QWidget* root);

// Whether a control draws its focus ring: it has the focus and the user has moved the focus
// with the keyboard in its window. A click alone shows no ring, as on the desktop.
bool showsFocusRing(const QWidget* widget);

// Gives the keyboard focus back after a blocked period. While the controller is busy every
// control of a page is disabled, and Qt moves the focus away from a control that is disabled;
// once the page is usable again the focus returns to that control, unless the user has put it
// somewhere else in the meantime. A page calls before() ahead of setting its controls'
// enablement in a render and after() once it has.
class FocusKeeper {
 public:
  explicit FocusKeeper(QWidget* page) : page_(page) {}
  void before(bool blocked);
  void after(bool blocked);

 private:
  QWidget* page_;
  bool blocked_ = false;
  QPointer<QWidget> saved_;
  QPointer<QWidget> movedTo_;
};

// Side margin of every page.
inline constexpr int kPageMargin = 40;

// Gives a wheel event that `from` does not use to the nearest scroll area around it (the page),
// as if the pointer were over the page itself.
void passWheelToPage(QWidget* from, QWheelEvent* event);

// A drop-down list that changes only by a deliberate choice: the mouse wheel over it, closed,
// scrolls the page it is on instead of stepping through its entries.
class DropDownList : public QComboBox {
 public:
  using QComboBox::QComboBox;

 protected:
  void wheelEvent(QWheelEvent* event) override;
};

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

// A push button filled with the accent colour, for the one main action of a view.
class AccentButton : public QPushButton {
 public:
  explicit AccentButton(const QString& text, QWidget* parent = nullptr);

 protected:
  void paintEvent(QPaintEvent* event) override;
};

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

// A page heading: the title, an optional subtitle under it and a row of actions at the right,
// aligned with the bottom of the title block.
class PageTitle : public QWidget {
 public:
  explicit PageTitle(const QString& title, QWidget* parent = nullptr);
  // Shows the subtitle, or hides it for none.
  void setSubtitle(const std::optional<QString>& subtitle);
  void addAction(QWidget* action);
  QLabel* subtitleLabel() const { return subtitle_; }

 private:
  QLabel* title_;
  QLabel* subtitle_;
  QHBoxLayout* actions_;
};

// An information bar: a severity mark, the title above the text, and an optional close button.
class NoticeBar : public QFrame {
 public:
  enum class Severity { error, warning, information, success };
  NoticeBar(Severity severity, QWidget* parent = nullptr);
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

// The notice bars at the top of a page, from the controller: the error bar (closing it clears
// the error) and, when `messages` is set, the information bar with the status text. They render
// themselves on every change the controller announces.
class NoticeBars : public QWidget {
 public:
  NoticeBars(LabelController& controller, bool messages, QWidget* parent = nullptr);
  ~NoticeBars() override;
  void render();
  NoticeBar* errorBar() const { return error_; }
  NoticeBar* infoBar() const { return info_; }

 private:
  LabelController& controller_;
  bool messages_;
  NoticeBar* error_;
  NoticeBar* info_;
  LabelController::ListenerId listener_;
};

// A bordered card: an icon, the title over the subtitle, and trailing controls at the right.
// A pressable card is one control, named by its title, that calls its callback on a click, the
// space bar or Enter.
class SettingCard : public QWidget {
 public:
  SettingCard(char16_t icon, const QString& title, const QString& subtitle,
              QWidget* parent = nullptr);
  void setTitle(const QString& title);
  void setSubtitle(const QString& subtitle);
  QString title() const;
  QString subtitle() const;
  // Tints the icon with a palette role instead of the primary text colour.
  void setIconRole(std::optional<QPalette::ColorRole> role);
  void addTrailing(QWidget* control);
  // Makes the card pressable (a callback) or not (none).
  void setOnPressed(std::function<void()> onPressed);
  bool pressable() const { return static_cast<bool>(onPressed_); }
  // The card accepts presses only while `enabled`; the look follows.
  void setPressEnabled(bool enabled);
  // Presses the card as a click would.
  void press();

 protected:
  void paintEvent(QPaintEvent* event) override;
  void enterEvent(QEnterEvent* event) override;
  void leaveEvent(QEvent* event) override;
  void mousePressEvent(QMouseEvent* event) override;
  void mouseReleaseEvent(QMouseEvent* event) override;
  void keyPressEvent(QKeyEvent* event) override;
  void changeEvent(QEvent* event) override;

 private:
  void updateIcon();

  char16_t glyph_;
  std::optional<QPalette::ColorRole> iconRole_;
  QLabel* icon_;
  QLabel* title_;
  QLabel* subtitle_;
  QHBoxLayout* trailing_;
  std::function<void()> onPressed_;
  bool pressEnabled_ = true;
  bool hovered_ = false;
  bool pressedDown_ = false;
};

// A group of cards under a heading, stacked closely; 32 pixels above unless it is the first.
class CardGroup : public QWidget {
 public:
  CardGroup(const QString& title, bool first, QWidget* parent = nullptr);
  void addCard(QWidget* card);
  QLabel* heading() const { return heading_; }

 private:
  QLabel* heading_;
  QVBoxLayout* cards_;
};

// A vertically scrolling settings-style page: the title, the notice bars, then a column at most
// 1000 pixels wide, aligned to the top left.
class SettingsList : public QScrollArea {
 public:
  SettingsList(const QString& title, NoticeBars* notices, QWidget* parent = nullptr);
  void addToColumn(QWidget* widget);
  void addSpacing(int pixels);

 private:
  QVBoxLayout* column_;
};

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
