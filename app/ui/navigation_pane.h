#pragma once

#include <QAbstractButton>
#include <QWidget>
#include <functional>
#include <vector>

namespace pellora::ui {

// One entry of the navigation pane: icon, title, an optional second line (the printer status)
// and an optional badge number. A button to assistive technology and the keyboard; the entry of
// the page shown is marked selected.
class NavigationEntry final : public QAbstractButton {
 public:
  NavigationEntry(char16_t icon, const QString& title, QWidget* parent = nullptr);

  void setSecondLine(const QString& text);
  QString secondLine() const { return secondLine_; }
  // 0 hides the badge.
  void setBadge(int count);
  int badge() const { return badge_; }
  // Icons only (the compact pane) or icon and texts.
  void setCompact(bool compact);
  void setSelected(bool selected);
  bool selected() const { return selected_; }

  QSize sizeHint() const override;

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  char16_t icon_;
  QString title_;
  QString secondLine_;
  int badge_ = 0;
  bool compact_ = false;
  bool selected_ = false;
};

// The navigation pane in automatic display mode: by the window's width it is open (icons and
// titles, 280 pixels wide) from 1008 pixels on, compact (icons only, 48 pixels) from 800 to 1007,
// and minimal (only the toggle button, over the content's corner, taking no width) below 800. The
// toggle button opens the pane over the content in the compact and minimal presentations, until
// the next choice, the next press of the toggle or a press elsewhere in the window.
class NavigationPane final : public QWidget {
 public:
  enum class DisplayMode { open, compact, minimal };
  static constexpr int kOpenFrom = 1008;
  static constexpr int kCompactFrom = 800;
  static constexpr int kOpenWidth = 280;
  static constexpr int kCompactWidth = 48;

  static DisplayMode modeForWidth(int windowWidth);

  explicit NavigationPane(QWidget* parent = nullptr);

  NavigationEntry* addEntry(char16_t icon, const QString& title);
  NavigationEntry* entry(int index) const { return entries_.at(static_cast<std::size_t>(index)); }

  void setCurrent(int index);
  int current() const { return current_; }
  // Called with the index the user picked.
  void setOnSelected(std::function<void(int)> handler) { onSelected_ = std::move(handler); }

  // Lays the pane out for a window of this width.
  void setWindowWidth(int width);
  DisplayMode displayMode() const { return mode_; }
  bool expanded() const { return expanded_; }
  // Whether the pane is open over the content (opened by the toggle in a narrower presentation).
  bool overContent() const { return userOpened_ && mode_ != DisplayMode::open; }
  // The width the pane takes beside the content: 280 open, 48 compact, none minimal.
  int railWidth() const;
  // The height the pane needs: all of `available`, or only the toggle's in the minimal
  // presentation while it is closed.
  int heightIn(int available) const;
  // Closes the pane opened over the content.
  void closeOverContent();
  // Called whenever the pane's size or presentation changed.
  void setOnLayoutChanged(std::function<void()> handler) { onLayoutChanged_ = std::move(handler); }
  QAbstractButton* toggleButton() const { return toggle_; }

 protected:
  void paintEvent(QPaintEvent* event) override;
  void changeEvent(QEvent* event) override;

 private:
  void relayout();

  std::vector<NavigationEntry*> entries_;
  QAbstractButton* toggle_;
  std::function<void(int)> onSelected_;
  std::function<void()> onLayoutChanged_;
  int current_ = 0;
  DisplayMode mode_ = DisplayMode::open;
  bool userOpened_ = false;
  bool expanded_ = true;
};

}  // namespace pellora::ui
