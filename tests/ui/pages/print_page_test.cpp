// The Print page on the real controller: titles, the grid, the copies box, the print bar and
// dropped files.
#include "app/ui/pages/print_page.h"

#include <QDropEvent>
#include <QLineEdit>
#include <QMimeData>
#include <QScrollBar>

#include "async/spawn.h"
#include "tests/ui/pages/page_fixture.h"

namespace pellora {
namespace {

using namespace std::chrono_literals;
using ui::PrintPage;

// page() builds the page at its first call and returns the same one afterwards, so each test
// decides when the page comes into being. A test that replaces something the page is constructed
// with, such as actions_.printWithChecks, must do so before that first call.
class PrintPageTest : public PageTest {
 protected:
  PrintPage* page() {
    if (page_ == nullptr) page_ = place(new PrintPage(controller_, loop_, actions_));
    return page_;
  }
  ui::PrintBar* bar() { return page()->printBar(); }

  // Types `text` into the copies box and leaves it with `leave` (Enter or Tab).
  void typeCopies(const QString& text, Qt::Key leave) {
    ui::CopiesBox* box = bar()->copiesBox();
    box->setFocus();
    box->editor()->selectAll();
    // The Backspace matters when `text` is empty: keyClicks then sends nothing, and without it the
    // selected old number would stay in the box, so the empty case would only commit the old
    // number again.
    QTest::keyClick(box->editor(), Qt::Key_Backspace);
    QTest::keyClicks(box->editor(), text);
    QTest::keyClick(box->editor(), leave);
    // Only Tab has to move the focus away. Where the focus is after Enter is left open here.
    if (leave == Qt::Key_Tab) {
      EXPECT_FALSE(box->hasFocus()) << "Tab leaves the box";
    }
  }

  PrintPage* page_ = nullptr;
};

TEST_F(PrintPageTest, AnEmptyBatchShowsTheInvitationWithoutSubtitleOrActions) {
  page();
  // isVisible() is true only when every ancestor is shown too, so the positive checks rely on the
  // page sitting in a window that is already on screen.
  EXPECT_TRUE(page()->emptyState()->isVisible());
  EXPECT_FALSE(page()->grid()->isVisible());
  EXPECT_FALSE(page()->title()->subtitleLabel()->isVisible());
  EXPECT_FALSE(page()->clearButton()->isVisible());
  EXPECT_FALSE(page()->addFilesButton()->isVisible());
  EXPECT_TRUE(bar()->isVisible());
  EXPECT_EQ(bar()->printerLine()->text(), "No printer yet");
  EXPECT_EQ(page()->emptyState()->heading()->text(), "Your next label starts here");
  EXPECT_EQ(page()->emptyState()->hint()->text(),
            "Add a PDF or image. We\u2019ll crop white margins and fit each page to your labels.");

  // Turning cropping off changes the hint in place.
  useSettings({.trim = false});
  EXPECT_EQ(page()->emptyState()->hint()->text(),
            "Add a PDF or image. We\u2019ll fit each page to your labels.");
}

TEST_F(PrintPageTest, TheSubtitleCountsSelectedPagesWithThePluralOfTheBatch) {
  // The page is built before anything is added, so the checks below see a live page follow the
  // controller's changes, not one built from the finished state.
  page();
  loop_.run(controller_.addTestLabel());
  EXPECT_EQ(page()->title()->subtitleLabel()->text(), "1 of 1 page selected");
  EXPECT_TRUE(page()->clearButton()->isVisible());
  EXPECT_TRUE(page()->addFilesButton()->isVisible());
  // The noun follows the size of the batch, not the number selected: with its only page toggled
  // off, the text reads "0 of 1 page".
  controller_.toggle(controller_.pages()[0].id);
  EXPECT_EQ(page()->title()->subtitleLabel()->text(), "0 of 1 page selected");

  controller_.clear();
  import({writePdf("three.pdf", 3)});
  // Imported pages start selected, so toggling the middle one of three leaves 3 - 1 = 2.
  controller_.toggle(controller_.pages()[1].id);
  EXPECT_EQ(page()->title()->subtitleLabel()->text(), "2 of 3 pages selected");
}

TEST_F(PrintPageTest, ThePrintButtonCountsLabelsAndCopies) {
  page();
  // The set-up button and the print button stand in for each other: without a printer only the
  // first is visible, and with one only the second.
  EXPECT_TRUE(bar()->setUpButton()->isVisible());
  EXPECT_FALSE(bar()->printButton()->isVisible());
  choosePrinter();
  EXPECT_FALSE(bar()->setUpButton()->isVisible());
  ASSERT_TRUE(bar()->printButton()->isVisible());
  EXPECT_EQ(bar()->printerLine()->text(), "MUNBYN ITPP130B");

  // `included` is how many of the `pages` stay selected. The button counts included times copies:
  // 2 × 3 gives 6 labels, 1 × 1 the singular "1 label", and 0 × 1 gives 0 labels with the button
  // disabled.
  struct Case {
    int pages;
    int included;
    int copies;
    const char* text;
    bool enabled;
  };
  for (const Case& c : {Case{2, 2, 3, "Print 6 labels", true}, Case{1, 1, 1, "Print 1 label", true},
                        Case{1, 0, 1, "Print 0 labels", false}}) {
    SCOPED_TRACE(c.text);
    // Each row starts from an empty batch, so pages do not pile up and the indices below begin at
    // 0. The printer chosen above stays chosen for every row.
    controller_.clear();
    for (int n = 0; n < c.pages; ++n) loop_.run(controller_.addTestLabel());
    // New pages are selected, so toggling those from index `included` to the end leaves exactly
    // the first `included` selected. In the last row this toggles page 0, the only one.
    for (int n = c.included; n < c.pages; ++n) {
      controller_.toggle(controller_.pages()[static_cast<std::size_t>(n)].id);
    }
    controller_.setCopies(c.copies);
    EXPECT_EQ(bar()->printButton()->text(), c.text);
    EXPECT_EQ(bar()->printButton()->isEnabled(), c.enabled);
  }
}

TEST_F(PrintPageTest, TheCopiesBoxClampsAndCommitsOnlyChanges) {
  page();
  // The rows run in order on the same box, and "abc" depends on the row before it: it must leave
  // the 5 standing, while an empty box gives 1. Likewise "-4" is taken as a number below the range
  // and ends at 1, not at 4.
  struct Case {
    const char* typed;
    Qt::Key leave;
    int copies;
  };
  // 7 is none of the results expected below, so a row cannot pass just because the starting value
  // was left alone.
  controller_.setCopies(7);
  for (const Case& c :
       {Case{"150", Qt::Key_Tab, 99}, Case{"0", Qt::Key_Return, 1}, Case{"12", Qt::Key_Return, 12},
        Case{"", Qt::Key_Tab, 1}, Case{"5", Qt::Key_Tab, 5}, Case{"abc", Qt::Key_Return, 5},
        Case{"-4", Qt::Key_Tab, 1}}) {
    SCOPED_TRACE(c.typed);
    typeCopies(c.typed, c.leave);
    EXPECT_EQ(controller_.copies(), c.copies);
    // The box must show the number that was stored, not the one typed: after "150" it reads 99.
    EXPECT_EQ(bar()->copiesBox()->editor()->text(), QString::number(c.copies));
  }

  // The same value again is not a change; a spin button is.
  const int before = announcements_;
  // The last row left 1 copy, so this commits the value already held and the count of
  // announcements must not move. The step after it goes from 1 to 2 and adds exactly one.
  typeCopies("1", Qt::Key_Return);
  EXPECT_EQ(announcements_, before);
  bar()->copiesBox()->stepBy(1);
  EXPECT_EQ(controller_.copies(), 2);
  EXPECT_EQ(announcements_, before + 1);
}

TEST_F(PrintPageTest, SetUpPrinterOpensThePrinterPageEvenWhileBlocked) {
  page();
  // spawn starts the search without waiting for it, unlike loop_.run, which returns when the task
  // has ended. The search stays pending until the loop's clock is moved by hand.
  spawn(loop_, controller_.findPrinters());
  ASSERT_TRUE(controller_.searching());
  EXPECT_TRUE(bar()->setUpButton()->isEnabled());
  QTest::mouseClick(bar()->setUpButton(), Qt::LeftButton);
  // Comparing the whole vector also proves that one click asks for the page once.
  EXPECT_EQ(shownPages_, std::vector<int>{ui::kPrinterPageIndex});
  // Lets the pending search end before the fixture is taken down.
  loop_.advance(10s);
}

TEST_F(PrintPageTest, DuringASearchTilesToggleButTheOtherControlsAreDisabled) {
  page();
  loop_.run(controller_.addTestLabel());
  spawn(loop_, controller_.findPrinters());
  ASSERT_TRUE(controller_.searching());
  EXPECT_FALSE(page()->clearButton()->isEnabled());
  EXPECT_FALSE(page()->addFilesButton()->isEnabled());
  EXPECT_FALSE(bar()->copiesBox()->isEnabled());
  EXPECT_FALSE(bar()->sizeList()->isEnabled());

  // Tiles are looked up by the page's id, not by its place in the grid.
  ui::LabelTile* tile = page()->grid()->tile(controller_.pages()[0].id);
  ASSERT_NE(tile, nullptr);
  EXPECT_TRUE(tile->isEnabled());
  EXPECT_EQ(tile->accessibleName(), "Include Test label.png");
  EXPECT_EQ(tile->card()->accessibleName(), "Print preview for Test label.png");
  QTest::mouseClick(tile, Qt::LeftButton);
  EXPECT_FALSE(controller_.pages()[0].selected);
  EXPECT_FALSE(tile->checkBox()->isChecked());
  // A click on the check box must toggle the page once. If the tile underneath acted on the same
  // click as well, the page would flip twice and end up unselected.
  QTest::mouseClick(tile->checkBox(), Qt::LeftButton);
  EXPECT_TRUE(controller_.pages()[0].selected);
  EXPECT_TRUE(tile->checkBox()->isChecked());
  loop_.advance(10s);
  EXPECT_TRUE(page()->clearButton()->isEnabled());
}

TEST_F(PrintPageTest, WhileBusyTilesAreDisabled) {
  page();
  loop_.run(controller_.addTestLabel());
  const fs::path pdf = writePdf("two.pdf", 2);
  // The file dialog is replaced by a queue of answers, so the answer must be there before
  // importFiles asks for it. One answer is a list of files, each with its name, size and path, and
  // so the PDF has to be written first.
  picker_.answers.push_back({{"two.pdf", fs::file_size(pdf), pdf}});
  spawn(loop_, controller_.importFiles());
  ASSERT_TRUE(controller_.busy());
  ui::LabelTile* tile = page()->grid()->tile(controller_.pages()[0].id);
  EXPECT_FALSE(tile->isEnabled());
  EXPECT_FALSE(tile->checkBox()->isEnabled());
  EXPECT_TRUE(page()->delayedProgress()->isVisible());
  settle();
  // The pointer taken before the import is used again here, so the tile of a page already in the
  // batch has to survive the arrival of new pages.
  EXPECT_TRUE(tile->isEnabled());
  EXPECT_FALSE(page()->delayedProgress()->isVisible());
  // One test label plus the two pages of the PDF.
  EXPECT_EQ(controller_.pages().size(), 3u);
}

TEST_F(PrintPageTest, TheProgressStripShowsOnlyAfter400Milliseconds) {
  page();
  spawn(loop_, controller_.findPrinters());
  ui::frame::DelayedProgress* strip = page()->delayedProgress();
  // The strip is visible as soon as the controller is busy, while barShown() tells separately
  // whether the bar in it has appeared. Only the bar waits for the delay.
  ASSERT_TRUE(strip->isVisible());
  EXPECT_EQ(strip->height(), 4);
  // 399 ms and then 1 ms more pin the threshold from both sides: no bar at 399, a bar at 400.
  loop_.advance(399ms);
  EXPECT_FALSE(strip->barShown());
  loop_.advance(1ms);
  EXPECT_TRUE(strip->barShown());
  loop_.advance(10s);
  ASSERT_FALSE(controller_.searching());
  EXPECT_FALSE(strip->isVisible());

  // A busy period shorter than the delay never shows the bar, and each one starts afresh.
  spawn(loop_, controller_.findPrinters());
  EXPECT_FALSE(strip->barShown());
  // The first search had already brought the bar up. If its time still counted, the bar would show
  // at once or within these 300 ms, but a new period has its own 400 ms to wait.
  loop_.advance(300ms);
  EXPECT_FALSE(strip->barShown());
  loop_.advance(10s);
}

TEST_F(PrintPageTest, IncludingFadesTheCardAndSmallLabelsReshapeEveryCard) {
  page();
  import({writePdf("two.pdf", 2)});
  ui::LabelTile* first = page()->grid()->tile(controller_.pages()[0].id);
  ui::LabelTile* second = page()->grid()->tile(controller_.pages()[1].id);
  ASSERT_NE(first, nullptr);
  ASSERT_NE(second, nullptr);
  EXPECT_EQ(first->card()->opacity(), 1.0);
  // Pages of one PDF share the file name, so the label adds the page's number, counted from 1.
  EXPECT_EQ(first->nameLabel()->text(), "two.pdf \u00B7 1");

  QTest::keyClick(first, Qt::Key_Space);
  EXPECT_FALSE(controller_.pages()[0].selected);
  // No event loop has run since the key press, so the fade has only just begun and the current
  // opacity says little. The test therefore reads the value the fade is heading for, its duration
  // and its state.
  EXPECT_DOUBLE_EQ(first->card()->targetOpacity(), 0.45);
  EXPECT_EQ(first->card()->fade().duration(), 150);
  EXPECT_EQ(first->card()->fade().state(), QAbstractAnimation::Running);

  // 100 × 150 mm: taller than wide.
  for (ui::LabelTile* tile : {first, second}) {
    const QRectF card = tile->card()->cardRect();
    // The card takes the label's proportions, not its size: width over height is about 0.67 here
    // and about 1.67 for the 50 × 30 mm label below.
    EXPECT_NEAR(card.width() / card.height(), 100.0 / 150.0, 0.01);
  }
  useSettings({.size = LabelSize::mm50x30});
  EXPECT_EQ(bar()->sizeList()->currentText(), "50 \u00D7 30 mm");
  // The loop below goes on using `first` and `second`. This holds only because a new label size
  // changes the existing tiles and does not replace them.
  EXPECT_EQ(page()->grid()->tile(controller_.pages()[0].id), first) << "updated in place";
  for (ui::LabelTile* tile : {first, second}) {
    const QRectF card = tile->card()->cardRect();
    EXPECT_NEAR(card.width() / card.height(), 50.0 / 30.0, 0.01);
    // A new shape alone is not enough: the card must also have a picture again after the change.
    EXPECT_FALSE(tile->card()->picture().isNull());
  }
  EXPECT_EQ(first->card()->blurRadius(), 6);
}

TEST_F(PrintPageTest, CellsFollowTheWidthAndAreMadeAsTheyScrollIntoView) {
  page();
  import({writePdf("many.pdf", 14)});
  ui::LabelGrid* grid = page()->grid();
  // The number of columns depends on the window's width, so the test asks the grid and works out
  // its expectations from the answer. cellRect(columns) is then the first cell of the second row.
  const int columns = grid->columns();
  ASSERT_GE(columns, 1);
  const QRect firstCell = grid->cellRect(0);
  const QRect nextRow = grid->cellRect(columns);
  EXPECT_LE(firstCell.width(), 220);
  EXPECT_EQ(firstCell.height(), 300);
  // QRect::bottom() is top + height - 1, hence the extra - 1. With a first cell at top 0 and
  // height 300, bottom() is 299, and a next row at 324 gives 324 - 299 - 1 = 24.
  EXPECT_EQ(nextRow.top() - firstCell.bottom() - 1, 24);
  if (columns > 1) {
    EXPECT_EQ(grid->cellRect(1).left() - firstCell.right() - 1, 24);
  }
  const int usable = grid->viewport()->width() - 80;
  // The left side is the width of a full row, with gaps only between its cells, plus one more cell
  // of the largest width. For 3 columns of 220 that is 660 + 48 + 220 = 928, so the usable width
  // must be below 928, or a fourth column might have been left out.
  EXPECT_GT(firstCell.width() * columns + 24 * (columns - 1) + 220, usable) << "as many as fit";

  const std::size_t made = grid->tileCount();
  EXPECT_LT(made, 14u) << "only the rows in view";
  // Scrolling alone does not finish the work for this check: the events are processed before the
  // tiles are counted again. Page 13 is the last of the 14, so its tile must exist once the grid
  // is at its end.
  grid->verticalScrollBar()->setValue(grid->verticalScrollBar()->maximum());
  QApplication::processEvents();
  EXPECT_GT(grid->tileCount(), made);
  EXPECT_NE(grid->tile(controller_.pages()[13].id), nullptr);
}

TEST_F(PrintPageTest, APrintRunShowsItsProgressAndStops) {
  page();
  loop_.run(controller_.addTestLabel());
  loop_.run(controller_.addTestLabel());
  choosePrinter();
  // Two labels with three copies make a run long enough to look at halfway.
  controller_.setCopies(3);
  QTest::mouseClick(bar()->printButton(), Qt::LeftButton);
  EXPECT_EQ(printRequests_, 1);
  ASSERT_TRUE(controller_.printing());
  EXPECT_TRUE(bar()->printingBlock()->isVisible());
  EXPECT_FALSE(bar()->idleBlock()->isVisible());
  EXPECT_FALSE(page()->delayedProgress()->isVisible()) << "no strip while printing";
  EXPECT_EQ(bar()->runProgress()->accessibleName(), "Sending labels");
  while (controller_.printing() && controller_.sent() < 2) loop_.runNextTimer();
  // The loop above fires one timer at a time, so it stops as soon as sent() reaches 2 and does not
  // play the whole run out. When the controller has no status text, the bar is expected to say
  // "Printing".
  EXPECT_EQ(bar()->runStatus()->text().toStdString(),
            controller_.statusText().value_or("Printing"));
  // progress() is a fraction and the bar counts in hundredths, rounded to the nearest: 0.337 would
  // show as 34.
  EXPECT_EQ(bar()->runProgress()->value(),
            static_cast<int>(std::lround(controller_.progress() * 100)));
  // Stopping is a request, not an immediate end. The click changes the status text at once, and
  // the run is over only after the loop's clock has moved on.
  QTest::mouseClick(bar()->stopButton(), Qt::LeftButton);
  EXPECT_EQ(controller_.statusText(), "Stopping after the current Bluetooth write\u2026");
  loop_.advance(30s);
  EXPECT_FALSE(controller_.printing());
  EXPECT_TRUE(bar()->idleBlock()->isVisible());
}

TEST_F(PrintPageTest, ShortcutsAddFilesAndPrintWhenPossible) {
  page();
  // Qt delivers a window's shortcuts only while that window is active, so without this the key
  // presses below could go unnoticed.
  window_.activateWindow();
  const fs::path picture = writePicture("one.png", 40);
  picker_.answers.push_back({{"one.png", fs::file_size(picture), picture}});
  QTest::keyClick(&window_, Qt::Key_O, Qt::ControlModifier);
  settle();
  loop_.run(controller_.addTestLabel());  // waits for the import too
  ASSERT_EQ(controller_.pages().size(), 2u);

  QTest::keyClick(&window_, Qt::Key_P, Qt::ControlModifier);
  EXPECT_EQ(printRequests_, 0) << "no printer yet";
  choosePrinter();
  QTest::keyClick(&window_, Qt::Key_P, Qt::ControlModifier);
  EXPECT_EQ(printRequests_, 1);
  // Gives the run time to end, so that the last Ctrl+P is ignored because the page is hidden and
  // not because a print is still going on.
  loop_.advance(60s);

  // Another page on screen: the shortcuts are not the Print page's to take.
  page()->hide();
  QTest::keyClick(&window_, Qt::Key_P, Qt::ControlModifier);
  EXPECT_EQ(printRequests_, 1);
}

TEST_F(PrintPageTest, PrintingCommitsTheCopiesTypedWithoutEnter) {
  // What the controller holds when printing starts, by each way of starting it.
  std::vector<int> copiesAtPrint;
  // The replacement only notes the copies and starts no run, so the controller stays idle and the
  // second way of printing can be tried straight after the first.
  actions_.printWithChecks = [this, &copiesAtPrint] {
    copiesAtPrint.push_back(controller_.copies());
  };
  page();
  loop_.run(controller_.addTestLabel());
  choosePrinter();
  settle();
  ui::CopiesBox* box = bar()->copiesBox();
  // Unlike typeCopies, this sends neither Enter nor Tab, so the typed number is still uncommitted
  // when printing is asked for. The ASSERT ends only this lambda, not the test around it.
  const auto type = [&](const QString& text) {
    box->setFocus();
    box->editor()->selectAll();
    QTest::keyClicks(box->editor(), text);
    ASSERT_TRUE(box->hasFocus());
  };
  type("3");
  QTest::keyClick(&window_, Qt::Key_P, Qt::ControlModifier);
  type("4");
  // Pressed by assistive technology or a script: the focus stays in the box.
  bar()->printButton()->click();
  // The order inside the page matters: the box has to be committed before printWithChecks is
  // called, or the entries would be the numbers from before the typing.
  EXPECT_EQ(copiesAtPrint, (std::vector<int>{3, 4}));
  EXPECT_EQ(box->editor()->text(), "4");
}

TEST_F(PrintPageTest, AfterARunTheFocusIsBackOnThePrintButton) {
  page();
  loop_.run(controller_.addTestLabel());
  choosePrinter();
  settle();
  QPushButton* print = bar()->printButton();
  for (const bool mouse : {false, true}) {
    SCOPED_TRACE(mouse ? "clicked" : "Space");
    // Both rounds start with the focus already on the button, so they differ only in how it is
    // pressed.
    print->setFocus(Qt::TabFocusReason);
    if (mouse) {
      QTest::mouseClick(print, Qt::LeftButton);
    } else {
      QTest::keyClick(print, Qt::Key_Space);
    }
    settle();
    ASSERT_TRUE(controller_.printing());
    loop_.advance(60s);
    settle();
    ASSERT_FALSE(controller_.printing());
    // The idle block is hidden during a run and the focus has to go elsewhere, so it does not come
    // back by itself: the bar must return it when the run ends.
    EXPECT_EQ(QApplication::focusWidget(), print)
        << "the focus is on " << QApplication::focusWidget()->metaObject()->className() << " "
        << QApplication::focusWidget()->accessibleName().toStdString();
  }
}

TEST_F(PrintPageTest, TheFocusGoesFromPrintToStopAndBack) {
  page();
  loop_.run(controller_.addTestLabel());
  choosePrinter();
  settle();
  QPushButton* print = bar()->printButton();
  print->setFocus(Qt::TabFocusReason);
  QTest::keyClick(print, Qt::Key_Space);
  settle();
  ASSERT_TRUE(controller_.printing());
  // The press came from the keyboard, and the same hand can now stop the run: the focus has moved
  // to the button that took the place of Print.
  EXPECT_EQ(QApplication::focusWidget(), bar()->stopButton());
  // The run ends while the stop button has the focus: it goes back to the print button.
  loop_.advance(60s);
  settle();
  ASSERT_FALSE(controller_.printing());
  EXPECT_EQ(QApplication::focusWidget(), print)
      << "the focus is on " << QApplication::focusWidget()->accessibleName().toStdString();
}

TEST_F(PrintPageTest, TheButtonsAndTheSizeListDoWhatTheySay) {
  page();
  // The empty state's test label.
  ASSERT_TRUE(page()->emptyState()->testLabelButton()->isVisible());
  QTest::mouseClick(page()->emptyState()->testLabelButton(), Qt::LeftButton);
  // The click starts work that nothing here waits for. Moving the clock and then settling lets it
  // finish before the pages are counted.
  loop_.advance(10s);
  settle();
  ASSERT_EQ(controller_.pages().size(), 1u);
  // The title's Add files, through the file dialog.
  const fs::path picture = writePicture("two.png", 30);
  picker_.answers.push_back({{"two.png", fs::file_size(picture), picture}});
  ASSERT_TRUE(page()->addFilesButton()->isVisible());
  QTest::mouseClick(page()->addFilesButton(), Qt::LeftButton);
  loop_.advance(10s);
  settle();
  ASSERT_EQ(controller_.pages().size(), 2u);
  // The print bar's size list.
  bar()->sizeList()->setCurrentIndex(3);
  // QComboBox emits activated only when a user picks an entry, not on setCurrentIndex, so the test
  // sends the signal itself. Index 3 is the 50 × 30 mm label.
  emit bar()->sizeList()->activated(3);
  loop_.advance(10s);
  settle();
  EXPECT_EQ(controller_.settings().size(), LabelSize::mm50x30);
  EXPECT_EQ(controller_.pages().size(), 2u) << "rendered again at the new size";
  // The title's Clear.
  QTest::mouseClick(page()->clearButton(), Qt::LeftButton);
  settle();
  EXPECT_TRUE(controller_.pages().empty());
  EXPECT_TRUE(page()->emptyState()->isVisible());
}

TEST_F(PrintPageTest, TheDisabledPrintButtonKeepsAVisibleIcon) {
  page();
  choosePrinter();
  settle();
  QPushButton* print = bar()->printButton();
  ASSERT_FALSE(print->isEnabled()) << "nothing to print yet";
  // The icon's drawn pixels against the disabled button's face.
  const QImage icon = print->icon().pixmap(QSize(16, 16), QIcon::Disabled).toImage();
  const QColor face = print->palette().color(QPalette::Disabled, QPalette::Button);
  int drawn = 0;
  double contrast = 0;
  for (int y = 0; y < icon.height(); ++y) {
    for (int x = 0; x < icon.width(); ++x) {
      const QColor c = icon.pixelColor(x, y);
      // Transparent and half-transparent pixels let the button's face through, so their own colour
      // says nothing about what is seen. Only nearly solid ones count.
      if (c.alpha() < 200) continue;
      ++drawn;
      contrast = std::max(contrast, double(std::abs(c.lightnessF() - face.lightnessF())));
    }
  }
  // Without this, a stray pixel or two with enough contrast would pass for a visible icon.
  EXPECT_GT(drawn, 10);
  // As clear as the button's own disabled text.
  const QColor text = print->palette().color(QPalette::Disabled, QPalette::ButtonText);
  // `contrast` is the largest difference in lightness among the drawn pixels, and it must reach
  // nine tenths of the text's. With a face at 0.9 and text at 0.6 the text differs by 0.3, so the
  // icon needs at least 0.27.
  EXPECT_GE(contrast, 0.9 * std::abs(text.lightnessF() - face.lightnessF()))
      << "the icon stands out from the grey face like the text";
}

TEST_F(PrintPageTest, TheWheelOverTheSizeListLeavesTheSizeAlone) {
  page();
  const PrintSettings before = controller_.settings();
  const int notified = announcements_;
  // Announcements are compared as well as settings, because storing the same settings again would
  // leave them equal.
  for (int notch = 0; notch < 3; ++notch) wheelOver(bar()->sizeList());
  EXPECT_EQ(controller_.settings(), before);
  EXPECT_EQ(bar()->sizeList()->currentIndex(), 0);
  EXPECT_EQ(announcements_, notified);
}

TEST_F(PrintPageTest, ChoosingTheShownSizeStoresItAgain) {
  page();
  findOnePrinter();
  const int shown = bar()->sizeList()->currentIndex();
  // Picking the entry already shown does emit activated, although the index does not change. The
  // found list from findOnePrinter serves as the evidence: it is emptied when settings are stored.
  emit bar()->sizeList()->activated(shown);
  settle();
  EXPECT_TRUE(controller_.found().empty()) << "the settings were stored: the found list is cleared";
  EXPECT_EQ(bar()->sizeList()->currentIndex(), shown);
}

// Drops `paths` on the page; true when the page took the drop.
bool drop(QWidget* target, const std::vector<fs::path>& paths) {
  // The events hold only a pointer to this local data. That works because sendEvent delivers at
  // once, before the function returns.
  QMimeData data;
  QList<QUrl> urls;
  for (const fs::path& path : paths)
    urls << QUrl::fromLocalFile(QString::fromStdString(path.string()));
  data.setUrls(urls);
  QDragEnterEvent enter(QPoint(50, 50), Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
  QApplication::sendEvent(target, &enter);
  // A widget that refuses the drag as it enters is not sent a drop by Qt, so the function stops
  // here as a real drag would.
  if (!enter.isAccepted()) return false;
  QDropEvent dropped(QPointF(50, 50), Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
  QApplication::sendEvent(target, &dropped);
  return dropped.isAccepted();
}

TEST_F(PrintPageTest, DroppedFilesImportLikeAddFiles) {
  page();
  const fs::path pdf = writePdf("two.pdf", 2);
  const fs::path picture = writePicture("photo.png", 60);
  EXPECT_TRUE(drop(page(), {pdf, picture}));
  settle();
  // Two pages from the PDF and one picture. The picture is last because the files keep the order
  // in which they were dropped.
  ASSERT_EQ(controller_.pages().size(), 3u);
  EXPECT_EQ(controller_.pages()[2].name, "photo.png");

  // Other kinds of file, and any drop while blocked, are refused.
  EXPECT_FALSE(drop(page(), {root_ / "notes.txt"}));
  spawn(loop_, controller_.findPrinters());
  // This same picture was taken a moment ago, so the running search is what makes the page refuse
  // it. The count after the search shows that the drop was not kept for later.
  EXPECT_FALSE(drop(page(), {picture}));
  loop_.advance(10s);
  EXPECT_EQ(controller_.pages().size(), 3u);

  // A file that cannot be read ends in the import's message.
  fs::create_directories(root_);
  { std::ofstream(root_ / "broken.png") << "not a picture"; }
  // The page accepts the drop because the name ends in .png. The contents are found to be
  // unreadable only during the import, so the failure appears as a message and adds no page.
  EXPECT_TRUE(drop(page(), {root_ / "broken.png"}));
  settle();
  EXPECT_EQ(controller_.errorText(), "Cannot open this image. Try a PNG, JPEG or PDF.");
  EXPECT_EQ(page()->notices()->errorBar()->text(),
            "Cannot open this image. Try a PNG, JPEG or PDF.");
  EXPECT_TRUE(page()->notices()->errorBar()->isVisible());
  EXPECT_EQ(controller_.pages().size(), 3u);
}

}  // namespace
}  // namespace pellora
