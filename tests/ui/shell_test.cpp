// The desktop shell against a real controller on virtual time: badge, printer status, caption
// buttons, notice bars, the delayed progress strip and the theme.
#include <QAccessible>
#include <QLabel>
#include <QSignalSpy>
#include <QTest>
#include <QToolButton>

#include "app/ui/desktop_shell.h"
#include "app/ui/frame/delayed_progress.h"
#include "app/ui/frame/setting_card.h"
#include "app/ui/frame/styles.h"
#include "app/ui/icons/icons.h"
#include "app/ui/navigation_pane.h"
#include "app/ui/pages/notice_bars.h"
#include "app/ui/pellora_app.h"
#include "app/ui/printer_status.h"
#include "app/ui/theme.h"
#include "app/ui/title_bar.h"
#include "async/spawn.h"
#include "tests/ui/ui_fixture.h"

namespace pellora::ui {
namespace {

using namespace std::chrono_literals;

class Shell : public UiTest {
 protected:
  Shell() : shell_(controller_, loop_, QPixmap()) {
    shell_.resize(1280, 720);
    shell_.show();
  }

  NavigationEntry* printEntry() const { return shell_.navigation()->entry(DesktopShell::kPrint); }
  NavigationEntry* printerEntry() const {
    return shell_.navigation()->entry(DesktopShell::kPrinter);
  }

  DesktopShell shell_;
};

TEST_F(Shell, BadgeShowsTheSelectedPagesOnlyFromOne) {
  EXPECT_EQ(printEntry()->badge(), 0);
  loop_.run(controller_.addTestLabel());
  ASSERT_EQ(controller_.selectedCount(), 1);
  EXPECT_EQ(printEntry()->badge(), 1);
  EXPECT_EQ(printEntry()->accessibleDescription(), "1 selected");
  controller_.toggle(controller_.pages().front().id);
  EXPECT_EQ(printEntry()->badge(), 0);
  EXPECT_TRUE(printEntry()->accessibleDescription().isEmpty());
}

// How many pixels of `picture` have exactly this colour.
int pixelsOf(const QImage& picture, const QColor& colour) {
  int count = 0;
  for (int y = 0; y < picture.height(); ++y) {
    for (int x = 0; x < picture.width(); ++x) count += picture.pixelColor(x, y) == colour ? 1 : 0;
  }
  return count;
}

TEST_F(Shell, TheBadgeIsInTheInformationColourInBothThemes) {
  loop_.run(controller_.addTestLabel());
  ASSERT_EQ(printEntry()->badge(), 1);
  for (const Brightness brightness : {Brightness::light, Brightness::dark}) {
    const DesktopTheme theme = desktopTheme(brightness);
    shell_.setPalette(theme.palette);
    settle();
    // The badge sits at the entry's right end (the selection mark at its left is the accent).
    const QImage whole = printEntry()->grab().toImage();
    const QImage entry = whole.copy(whole.width() - 48, 0, 48, whole.height());
    EXPECT_GT(pixelsOf(entry, theme.infoBadge), 20) << "dark " << (brightness == Brightness::dark);
    EXPECT_EQ(pixelsOf(entry, theme.palette.color(QPalette::Highlight)), 0)
        << "no accent on the badge";
  }
}

TEST_F(Shell, StatusLineAndItsAccessibleName) {
  EXPECT_EQ(printerEntry()->secondLine(), "Not set up");
  EXPECT_EQ(printerEntry()->accessibleName(), "Printer, Not set up");
  choose(PrinterProfile::munbyn);
  EXPECT_EQ(printerEntry()->secondLine(), "Ready · MUNBYN ITPP130B");
  EXPECT_EQ(printerEntry()->accessibleName(), "Printer, Ready · MUNBYN ITPP130B");
  // Another model with no printer chosen yet: at once, with no search.
  loop_.run(controller_.updateSettings(
      controller_.settings().copyWith({.profile = PrinterProfile::phomemo241})));
  EXPECT_EQ(printerEntry()->secondLine(), "Not set up");
}

TEST_F(Shell, StatusPrecedence) {
  loop_.run(controller_.addTestLabel());
  // A link that drops in the middle of the label leaves the run interrupted.
  choose(PrinterProfile::munbyn, "drop-after=5");
  loop_.run(controller_.printLabels());
  ASSERT_TRUE(controller_.interrupted());
  EXPECT_EQ(printerEntry()->secondLine(), "Last label didn’t print");

  // Searching outranks the interruption.
  spawn(loop_, controller_.findPrinters());
  loop_.runUntilIdle();
  ASSERT_TRUE(controller_.searching());
  EXPECT_EQ(printerEntry()->secondLine(), "Searching…");
  loop_.advance(10s);
  loop_.runUntilIdle();
  ASSERT_FALSE(controller_.searching());
  EXPECT_EQ(printerEntry()->secondLine(), "Last label didn’t print");

  // Printing outranks everything: a slow printer keeps the run going.
  choose(PrinterProfile::munbyn, "latency=50");
  ASSERT_TRUE(controller_.interrupted());
  spawn(loop_, controller_.printLabels());
  loop_.runUntilIdle();
  loop_.advance(100ms);
  ASSERT_TRUE(controller_.printing());
  EXPECT_EQ(printerEntry()->secondLine(), "Printing");
  EXPECT_EQ(printerStatus(controller_), "Printing");
  loop_.advance(10min);
  ASSERT_FALSE(controller_.printing());
  EXPECT_FALSE(controller_.interrupted());
  EXPECT_EQ(printerEntry()->secondLine(), "Ready · MUNBYN ITPP130B");
}

TEST_F(Shell, MaximiseButtonFollowsTheWindowsOwnEvents) {
  WindowButtons* buttons = shell_.titleBar()->windowButtons();
  EXPECT_FALSE(buttons->maximized());
  EXPECT_EQ(buttons->maximizeButton()->accessibleName(), "Maximize");

  QTest::mouseClick(buttons->maximizeButton(), Qt::LeftButton);
  QCoreApplication::processEvents();
  EXPECT_TRUE(shell_.isMaximized());
  EXPECT_TRUE(buttons->maximized());
  EXPECT_EQ(buttons->maximizeButton()->accessibleName(), "Restore");

  QTest::mouseClick(buttons->maximizeButton(), Qt::LeftButton);
  QCoreApplication::processEvents();
  EXPECT_FALSE(buttons->maximized());
  EXPECT_EQ(buttons->maximizeButton()->accessibleName(), "Maximize");

  // A double click on the title bar maximises; the button learns it from the window's event.
  QTest::mouseDClick(shell_.titleBar(), Qt::LeftButton, {}, QPoint(300, 20));
  QCoreApplication::processEvents();
  EXPECT_TRUE(shell_.isMaximized());
  EXPECT_EQ(buttons->maximizeButton()->accessibleName(), "Restore");
  QTest::mouseDClick(shell_.titleBar(), Qt::LeftButton, {}, QPoint(300, 20));
  QCoreApplication::processEvents();
  EXPECT_FALSE(shell_.isMaximized());
  EXPECT_EQ(buttons->maximizeButton()->accessibleName(), "Maximize");

  // The window's state is not read at start: buttons made for a maximised window show maximise
  // until the window reports a change.
  WindowButtons late(&shell_);
  EXPECT_FALSE(late.maximized());
}

TEST_F(Shell, CustomControlsAreButtonsToAssistiveTechnology) {
  QAccessibleInterface* entry = QAccessible::queryAccessibleInterface(printerEntry());
  ASSERT_NE(entry, nullptr);
  EXPECT_EQ(entry->role(), QAccessible::Button);
  EXPECT_EQ(entry->text(QAccessible::Name), "Printer, Not set up");
  ASSERT_NE(entry->actionInterface(), nullptr);
  EXPECT_TRUE(
      entry->actionInterface()->actionNames().contains(QAccessibleActionInterface::pressAction()));
  // The press action animates a click, which lands on a later turn of Qt's loop.
  entry->actionInterface()->doAction(QAccessibleActionInterface::pressAction());
  EXPECT_TRUE(QTest::qWaitFor([&] { return shell_.selected() == DesktopShell::kPrinter; }, 5000));
  EXPECT_EQ(printerEntry()->focusPolicy(), Qt::StrongFocus);

  QAccessibleInterface* close =
      QAccessible::queryAccessibleInterface(shell_.titleBar()->windowButtons()->closeButton());
  EXPECT_EQ(close->role(), QAccessible::Button);
  EXPECT_EQ(close->text(QAccessible::Name), "Close");
}

TEST_F(Shell, FocusRingOnlyAfterTheKeyboardMovedTheFocus) {
  shell_.activateWindow();
  QApplication::setActiveWindow(&shell_);
  ASSERT_TRUE(QTest::qWaitForWindowActive(&shell_));
  // A click gives the entry the focus without a ring.
  QTest::mouseClick(printerEntry(), Qt::LeftButton);
  ASSERT_TRUE(printerEntry()->hasFocus());
  EXPECT_FALSE(frame::showsFocusRing(printerEntry()));
  // Tab moves the focus by keyboard: from then on the focused control shows its ring.
  QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
  QWidget* focused = QApplication::focusWidget();
  ASSERT_NE(focused, nullptr);
  EXPECT_TRUE(frame::showsFocusRing(focused));
}

// Moves the pointer, through the window system as a real mouse would, to `point` of `widget`.
void pointAt(QWidget* widget, QPoint point) {
  QWidget* window = widget->window();
  QTest::mouseMove(window->windowHandle(), widget->mapTo(window, point));
  QCoreApplication::processEvents();
}

TEST_F(Shell, HoverFillsFollowThePointer) {
  QWidget cardWindow;
  cardWindow.resize(400, 120);
  auto* card = new frame::SettingCard(glyph::chromeClose, "Card", "Pressable", &cardWindow);
  card->setGeometry(10, 10, 380, 80);
  card->setOnPressed([] {});
  cardWindow.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&shell_));
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&cardWindow));
  struct Case {
    const char* what;
    QWidget* widget;
    QPoint spot;  // inside the fill, clear of icons and texts
  };
  CaptionButton* close = shell_.titleBar()->windowButtons()->closeButton();
  const Case cases[] = {
      {"caption button", close, {3, 3}},
      {"navigation entry", printerEntry(), {printerEntry()->width() - 6, 8}},
      {"pressable card", card, {6, card->height() / 2}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    pointAt(c.widget->window(), {1, c.widget->window()->height() - 2});
    settle();
    ASSERT_FALSE(c.widget->underMouse());
    const QColor away = c.widget->grab().toImage().pixelColor(c.spot);
    pointAt(c.widget, c.spot);
    settle();
    ASSERT_TRUE(c.widget->underMouse());
    const QColor over = c.widget->grab().toImage().pixelColor(c.spot);
    EXPECT_NE(over, away) << "hovered";
    pointAt(c.widget->window(), {1, c.widget->window()->height() - 2});
    settle();
    EXPECT_EQ(c.widget->grab().toImage().pixelColor(c.spot), away) << "left";
  }
  // The card's hover is the palette's AlternateBase, its rest Base.
  pointAt(card, {6, card->height() / 2});
  settle();
  EXPECT_EQ(card->grab().toImage().pixelColor(6, card->height() / 2),
            card->palette().color(QPalette::AlternateBase));
  // A close button hovered takes the theme's close colour.
  pointAt(close, {3, 3});
  settle();
  EXPECT_EQ(close->grab().toImage().pixelColor(3, 3), themeFor(close->palette()).closeHover);
}

TEST_F(Shell, NavigationPaneModeFollowsTheWidth) {
  struct Case {
    int width;
    NavigationPane::DisplayMode mode;
    int paneWidth;
  };
  const Case cases[] = {{1920, NavigationPane::DisplayMode::open, 280},
                        {1008, NavigationPane::DisplayMode::open, 280},
                        {1007, NavigationPane::DisplayMode::compact, 48},
                        {800, NavigationPane::DisplayMode::compact, 48},
                        {799, NavigationPane::DisplayMode::minimal, 48},
                        {720, NavigationPane::DisplayMode::minimal, 48}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.width);
    shell_.resize(c.width, 720);
    QCoreApplication::processEvents();
    EXPECT_EQ(shell_.navigation()->displayMode(), c.mode);
    EXPECT_EQ(shell_.navigation()->width(), c.paneWidth);
    EXPECT_EQ(printEntry()->isVisible(), c.mode != NavigationPane::DisplayMode::minimal);
  }
  // The toggle opens the minimal pane; choosing an entry closes it again.
  QTest::mouseClick(shell_.navigation()->toggleButton(), Qt::LeftButton);
  EXPECT_TRUE(shell_.navigation()->expanded());
  EXPECT_TRUE(printEntry()->isVisible());
  QTest::mouseClick(shell_.navigation()->entry(DesktopShell::kSettings), Qt::LeftButton);
  EXPECT_EQ(shell_.selected(), DesktopShell::kSettings);
  EXPECT_FALSE(shell_.navigation()->expanded());
}

TEST_F(Shell, ANarrowWindowKeepsThePageWideAndOpensThePaneOverIt) {
  struct Case {
    int width;
    int rail;
  };
  for (const Case& c : {Case{760, 0}, Case{900, NavigationPane::kCompactWidth}}) {
    SCOPED_TRACE(c.width);
    shell_.resize(c.width, 720);
    settle();
    QWidget* page = shell_.page(DesktopShell::kPrint);
    const int pageWidth = page->width();
    EXPECT_GE(pageWidth, c.width - c.rail - 2) << "the page beside the pane";
    EXPECT_LE(shell_.navigation()->height(), c.rail == 0 ? 48 : 720) << "minimal: the toggle only";

    // Opened by the toggle, the pane lies over the page, which keeps its width.
    QTest::mouseClick(shell_.navigation()->toggleButton(), Qt::LeftButton);
    settle();
    ASSERT_TRUE(shell_.navigation()->expanded());
    EXPECT_EQ(shell_.navigation()->width(), NavigationPane::kOpenWidth);
    EXPECT_EQ(page->width(), pageWidth);
    const QPoint overPage = shell_.navigation()->geometry().center();
    QWidget* top = shell_.childAt(overPage);
    EXPECT_TRUE(top == shell_.navigation() || shell_.navigation()->isAncestorOf(top))
        << "the pane is on top of the page";
    // A press on the page closes it.
    const QPoint onPage = page->mapFrom(&shell_, QPoint(c.width - 20, 400));
    QTest::mouseClick(
        page->childAt(onPage) ? page->childAt(onPage) : page, Qt::LeftButton, {},
        page->childAt(onPage) ? page->childAt(onPage)->mapFrom(page, onPage) : onPage);
    settle();
    EXPECT_FALSE(shell_.navigation()->expanded());
    EXPECT_EQ(page->width(), pageWidth);
  }
}

TEST_F(Shell, InitialPageFromItsKey) {
  EXPECT_EQ(shell_.selected(), DesktopShell::kPrint);
  EXPECT_EQ(DesktopShell(controller_, loop_, QPixmap(), "printer").selected(),
            DesktopShell::kPrinter);
  EXPECT_EQ(DesktopShell(controller_, loop_, QPixmap(), "settings").selected(),
            DesktopShell::kSettings);
  EXPECT_EQ(DesktopShell(controller_, loop_, QPixmap(), "other").selected(), DesktopShell::kPrint);
}

TEST_F(Shell, PagesArePutInAndActionsSwitchThem) {
  auto* page = new QLabel("the real page");
  shell_.setPage(DesktopShell::kPrinter, page);
  EXPECT_EQ(shell_.page(DesktopShell::kPrinter), page);
  shell_.actions().go(DesktopShell::kPrinter);
  EXPECT_EQ(shell_.selected(), DesktopShell::kPrinter);
  EXPECT_TRUE(page->isVisible());
  EXPECT_TRUE(printerEntry()->selected());
  EXPECT_FALSE(printEntry()->selected());
}

class NoticeBars : public UiTest {};

TEST_F(NoticeBars, ClosingTheErrorBarKeepsTheStatusBar) {
  // A failed print leaves both: the error and the count sent.
  loop_.run(controller_.addTestLabel());
  choose(PrinterProfile::munbyn, "not-writable");
  loop_.run(controller_.printLabels());
  ASSERT_TRUE(controller_.errorText());
  ASSERT_TRUE(controller_.statusText());

  QWidget page;
  auto* notices = new ui::NoticeBars(controller_, true, &page);
  page.show();
  ASSERT_TRUE(notices->errorBar()->isVisible());
  EXPECT_EQ(notices->errorBar()->title(), "Something went wrong");
  EXPECT_EQ(notices->errorBar()->text().toStdString(), *controller_.errorText());
  ASSERT_TRUE(notices->infoBar()->isVisible());
  EXPECT_EQ(notices->infoBar()->title(), "Note");
  EXPECT_FALSE(notices->infoBar()->closeButton()->isVisible());
  // The error bar comes first.
  EXPECT_LT(notices->errorBar()->y(), notices->infoBar()->y());

  QTest::mouseClick(notices->errorBar()->closeButton(), Qt::LeftButton);
  EXPECT_FALSE(controller_.errorText());
  EXPECT_FALSE(notices->errorBar()->isVisible());
  EXPECT_TRUE(notices->infoBar()->isVisible());
  EXPECT_EQ(notices->infoBar()->text().toStdString(), *controller_.statusText());

  // Without messages (the Settings page), only errors show.
  ui::NoticeBars quiet(controller_, false);
  EXPECT_TRUE(quiet.isHidden());
}

TEST_F(NoticeBars, StatusTitleIsPrintingDuringARun) {
  loop_.run(controller_.addTestLabel());
  choose(PrinterProfile::munbyn, "latency=50");
  QWidget page;
  auto* notices = new ui::NoticeBars(controller_, true, &page);
  page.show();
  spawn(loop_, controller_.printLabels());
  loop_.advance(200ms);
  ASSERT_TRUE(controller_.printing());
  ASSERT_TRUE(controller_.statusText());
  EXPECT_EQ(notices->infoBar()->title(), "Printing");
  loop_.advance(10min);
  EXPECT_EQ(notices->infoBar()->title(), "Note");
}

class Progress : public UiTest {};

TEST_F(Progress, ShowsOnlyAfterFourHundredMillisecondsOnScreen) {
  QWidget page;
  auto* progress = new frame::DelayedProgress(loop_, &page);
  EXPECT_EQ(progress->height(), 4);
  page.show();
  loop_.advance(300ms);
  EXPECT_FALSE(progress->barShown());
  // A busy period of 300 ms ends: the strip goes, and no bar was ever shown.
  progress->hide();
  loop_.advance(1s);
  EXPECT_FALSE(progress->barShown());

  // Put on screen anew, the delay starts again; a busy second shows the bar from 400 ms on.
  progress->show();
  loop_.advance(399ms);
  EXPECT_FALSE(progress->barShown());
  loop_.advance(1ms);
  EXPECT_TRUE(progress->barShown());
  auto* bar = progress->findChild<QWidget*>();
  ASSERT_NE(bar, nullptr);
  EXPECT_TRUE(bar->isVisible());
  EXPECT_EQ(bar->accessibleName(), "Preparing label previews");
  loop_.advance(600ms);
  EXPECT_TRUE(progress->barShown());
  EXPECT_EQ(progress->height(), 4);
}

TEST_F(Progress, DestroyedBeforeTheDelayEnds) {
  {
    QWidget page;
    new frame::DelayedProgress(loop_, &page);
    page.show();
  }
  loop_.advance(1s);  // the cancelled delay does not touch the destroyed strip
  EXPECT_EQ(loop_.pendingTimers(), 0u);
}

}  // namespace
}  // namespace pellora::ui

namespace pellora::ui {
namespace {

TEST(ResizeBorder, EdgesOfTheFramelessWindow) {
  const QSize window(1280, 720);
  struct Case {
    QPoint at;
    Qt::Edges edges;
  };
  const Case cases[] = {{{0, 300}, Qt::LeftEdge},
                        {{5, 300}, Qt::LeftEdge},
                        {{6, 300}, {}},
                        {{1279, 300}, Qt::RightEdge},
                        {{640, 0}, Qt::TopEdge},
                        {{640, 719}, Qt::BottomEdge},
                        {{2, 2}, Qt::LeftEdge | Qt::TopEdge},
                        {{1277, 717}, Qt::RightEdge | Qt::BottomEdge},
                        {{640, 360}, {}}};
  for (const Case& c : cases)
    EXPECT_EQ(PelloraApp::resizeEdges(c.at, window), c.edges) << c.at.x() << "," << c.at.y();
}

}  // namespace
}  // namespace pellora::ui
