#pragma once

#include <QPixmap>
#include <QWidget>
#include <array>
#include <functional>
#include <optional>
#include <string>

#include "app/controller/label_controller.h"
#include "async/event_loop.h"

class QStackedWidget;

namespace pellora::ui {

class NavigationPane;
class TitleBar;

// What the shell offers its pages.
struct ShellActions {
  // Shows page `index` (0 Print, 1 Printer, 2 Settings).
  std::function<void(int index)> go;
  // Runs the print checks and then the print run (the print button's action).
  std::function<void()> printWithChecks;
};

// Everything around the pages: the title bar, the navigation pane (Print with its badge,
// Printer with the printer status line, Settings) and the page of the chosen entry. The shell
// keeps its widgets up to date from the controller on every change notification.
class DesktopShell final : public QWidget {
 public:
  static constexpr int kPrint = 0;
  static constexpr int kPrinter = 1;
  static constexpr int kSettings = 2;

  // `initialPage`: "printer" starts on the Printer page, "settings" on Settings, anything else
  // (and none) on Print.
  DesktopShell(LabelController& controller, EventLoop& loop, QPixmap appIcon,
               std::optional<std::string> initialPage = std::nullopt, QWidget* parent = nullptr);

  // Puts `page` in place of page `index` (the shell owns it from now on).
  void setPage(int index, QWidget* page);
  QWidget* page(int index) const { return pages_.at(static_cast<std::size_t>(index)); }

  void go(int index);
  int selected() const { return selected_; }
  ShellActions actions();

  TitleBar* titleBar() const { return titleBar_; }
  NavigationPane* navigation() const { return navigation_; }

  // Brings the pane's badge and status line up to date; the change listener calls it.
  void refresh();

 protected:
  void resizeEvent(QResizeEvent* event) override;
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  LabelController& controller_;
  EventLoop& loop_;
  // Puts the pane over its place, as wide and as high as its presentation needs.
  void placePane();

  Subscription listening_;
  int selected_;
  TitleBar* titleBar_;
  // Holds the pane's place beside the content; the pane itself lies over it (and, opened by the
  // toggle in a narrow window, over the content).
  QWidget* rail_;
  NavigationPane* navigation_;
  QStackedWidget* stack_;
  std::array<QWidget*, 3> pages_{};
};

// The page that stands in until the real one is put in: its title and the notice bars.
QWidget* makePlaceholderPage(LabelController& controller, const QString& title, bool messages);

}  // namespace pellora::ui
