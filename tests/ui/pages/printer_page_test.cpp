// The Printer page on the real controller: the model, the experimental warning and report,
// the search and the choice of a nearby printer.
#include "app/ui/pages/printer_page.h"

#include <QClipboard>

#include "app/ui/frame/transient_notice.h"
#include "async/spawn.h"
#include "tests/ui/pages/page_fixture.h"

namespace pellora {
namespace {

using namespace std::chrono_literals;
using ui::PrinterPage;

// The page is built here without a system printer, so its card for other apps has nothing to ask
// and shows its fixed text instead, which the last test reads.
class PrinterPageTest : public PageTest {
 protected:
  PrinterPage* page() {
    if (page_ == nullptr) page_ = place(new PrinterPage(controller_, loop_));
    return page_;
  }

  QList<ui::frame::TransientNotice*> notices() {
    // Notices are looked up in the window, not in the page.
    return ui::frame::TransientNotice::inWindow(&window_);
  }

  // Prints a test label to a virtual printer of a classic model, so that a report exists.
  void printOnce(PrinterProfile profile) {
    // The order matters: the printer is chosen for the model in use, and printing needs both a
    // label and a printer. The ASSERT at the end leaves only this helper, so a failure there does
    // not stop the calling test.
    useSettings({.profile = profile});
    loop_.run(controller_.addTestLabel());
    choosePrinter();
    loop_.run(controller_.printLabels());
    ASSERT_TRUE(controller_.printerReport().has_value());
  }

  PrinterPage* page_ = nullptr;
};

TEST_F(PrinterPageTest, TheLowEnergyModelHasNoWarningReportOrPairing) {
  page();
  EXPECT_EQ(page()->modelList()->count(), 3);
  // The order of the entries counts, because other tests pick a model by its index.
  EXPECT_EQ(page()->modelList()->itemText(0), "MUNBYN ITPP130B");
  EXPECT_EQ(page()->modelList()->itemText(1), "Phomemo PM-241-BT");
  EXPECT_EQ(page()->modelList()->itemText(2), "Phomemo D520-BT");
  EXPECT_EQ(page()->modelList()->currentText(), "MUNBYN ITPP130B");
  EXPECT_FALSE(page()->experimentalWarning()->isVisible());
  EXPECT_FALSE(page()->reportCard()->isVisible());
  EXPECT_FALSE(page()->pairingButton()->isVisible());
  EXPECT_FALSE(page()->chosenCard()->isVisible());
  EXPECT_FALSE(page()->nearbyGroup()->isVisible());
  EXPECT_EQ(page()->searchCard()->title(), "Find my printer");
  EXPECT_EQ(page()->searchCard()->subtitle(),
            "Turn on the printer and keep it nearby. You don\u2019t need to pair it in Bluetooth "
            "settings. Close other printing apps.");
  EXPECT_EQ(page()->searchButton()->text(), "Search");
}

TEST_F(PrinterPageTest, AnExperimentalModelWarnsAndOffersPairingAndItsReportOnceThereIsOne) {
  page();
  // Choosing the model in the list.
  page()->modelList()->setCurrentIndex(1);
  // QComboBox does not emit activated when code sets the index, so the test sends the signal that
  // a user's choice would.
  emit page()->modelList()->activated(1);
  settle();
  ASSERT_EQ(controller_.settings().profile(), PrinterProfile::phomemo241);
  EXPECT_TRUE(page()->experimentalWarning()->isVisible());
  EXPECT_EQ(page()->experimentalWarning()->title(), "Experimental support");
  EXPECT_EQ(page()->experimentalWarning()->text(),
            "This profile still needs a test on a real printer. Start with one test label.");
  EXPECT_FALSE(page()->experimentalWarning()->closeButton()->isVisible());
  EXPECT_FALSE(page()->reportCard()->isVisible()) << "no report yet";
  EXPECT_TRUE(page()->pairingButton()->isVisible());
#ifdef _WIN32
  EXPECT_EQ(page()->searchCard()->subtitle(),
            "Pair the printer in Windows Bluetooth settings first. Close Labelife on your other "
            "devices.");
#else
  EXPECT_EQ(page()->searchCard()->subtitle(),
            "Pair the printer in Bluetooth settings first. Close Labelife on your other devices.");
#endif

  // The report card waits for a report, not for the model: it was hidden above with this model
  // already chosen, and one print brings it up.
  printOnce(PrinterProfile::phomemo241);
  EXPECT_TRUE(page()->reportCard()->isVisible());
  EXPECT_EQ(page()->reportCard()->title(), "Printer report");
  EXPECT_EQ(page()->reportCard()->subtitle(),
            "What the printer answered, and the last result. Paste it in your reply.");

  // Pairing that the system cannot show ends in the error bar.
  QTest::mouseClick(page()->pairingButton(), Qt::LeftButton);
  settle();
  EXPECT_TRUE(page()->notices()->errorBar()->isVisible());
  EXPECT_EQ(page()->notices()->errorBar()->text(),
            "Open your device\u2019s Bluetooth settings and pair the printer there.");
}

TEST_F(PrinterPageTest, ChoosingAFoundPrinterMarksItAndRenamesTheSearch) {
  page();
  // Both printers exist before the search starts. The second gets its own name so that the two
  // cards can be told apart.
  const PrinterDevice first = bluetooth_.addPrinter(PrinterProfile::munbyn);
  const PrinterDevice second = bluetooth_.addPrinter(
      PrinterProfile::munbyn, sim::parseVirtualPrinterOptions("name=ITPP130B_2"));
  QTest::mouseClick(page()->searchButton(), Qt::LeftButton);
  loop_.advance(10s);
  settle();
  ASSERT_EQ(controller_.found().size(), 2u);
  ASSERT_TRUE(page()->nearbyGroup()->isVisible());
  auto cards = page()->nearbyCards();
  // An ASSERT, because the checks below index into the list.
  ASSERT_EQ(cards.size(), 2u);
  EXPECT_EQ(cards[0]->title().toStdString(), first.name);
  EXPECT_EQ(cards[1]->title().toStdString(), second.name);
  EXPECT_EQ(cards[1]->subtitle(), "Select this printer");
  EXPECT_EQ(cards[1]->accessibleName().toStdString(), second.name);
  EXPECT_FALSE(PrinterPage::checkMark(cards[1])->isVisible());

  cards[1]->setFocus();
  QTest::keyClick(cards[1], Qt::Key_Space);
  settle();
  EXPECT_EQ(controller_.device(), second);
  // The cards are fetched again after the choice, so the checks do not depend on the page keeping
  // the earlier ones.
  cards = page()->nearbyCards();
  EXPECT_EQ(cards[1]->subtitle(), "Selected for this model");
  EXPECT_TRUE(PrinterPage::checkMark(cards[1])->isVisible());
  EXPECT_EQ(cards[0]->subtitle(), "Select this printer");
  // Choosing one printer must leave the other unmarked, so that a single card carries the mark.
  EXPECT_FALSE(PrinterPage::checkMark(cards[0])->isVisible());
  EXPECT_EQ(page()->searchCard()->title(), "Another printer");
  EXPECT_EQ(page()->searchButton()->text(), "Search again");
  ASSERT_TRUE(page()->chosenCard()->isVisible());
  EXPECT_EQ(page()->chosenCard()->title(), "MUNBYN ITPP130B");
  EXPECT_EQ(page()->chosenCard()->subtitle().toStdString(),
            second.name + " \u00B7 connects when you print");
  // The card only tells which printer is in use. Choosing is done on the nearby cards.
  EXPECT_FALSE(page()->chosenCard()->pressable());

  // Another model has its own choice: none yet.
  useSettings({.profile = PrinterProfile::phomemo520});
  // The first model's choice is kept apart, so after the switch the card goes and the search has
  // its first title again.
  EXPECT_FALSE(page()->chosenCard()->isVisible());
  EXPECT_EQ(page()->searchCard()->title(), "Find my printer");
}

TEST_F(PrinterPageTest, ASearchWithoutResultShowsTheMessageAndNoNearbyGroup) {
  page();
  // No virtual printer has been added, so the search runs its full course and finds nothing.
  QTest::mouseClick(page()->searchButton(), Qt::LeftButton);
  loop_.advance(10s);
  settle();
  EXPECT_FALSE(page()->nearbyGroup()->isVisible());
  ASSERT_TRUE(page()->notices()->infoBar()->isVisible());
  EXPECT_EQ(page()->notices()->infoBar()->title(), "Note");
  EXPECT_EQ(page()->notices()->infoBar()->text(),
            "No printer found. Turn it on, keep it nearby and close other printing apps.");
}

TEST_F(PrinterPageTest, DuringASearchEveryControlIsDisabledAndTheRingTurns) {
  // This model is used because its page has a pairing button, which the default model does not
  // show.
  useSettings({.profile = PrinterProfile::phomemo241});
  page();
  EXPECT_FALSE(page()->searchButton()->ring()->isVisible());
  // Started but not waited for, so the checks below see the page in the middle of the search.
  spawn(loop_, controller_.findPrinters());
  ASSERT_TRUE(controller_.searching());
  EXPECT_FALSE(page()->modelList()->isEnabled());
  EXPECT_FALSE(page()->searchButton()->isEnabled());
  EXPECT_FALSE(page()->pairingButton()->isEnabled());
  EXPECT_TRUE(page()->searchButton()->ring()->isVisible());
  EXPECT_EQ(page()->searchButton()->ring()->width(), 16);
  EXPECT_EQ(page()->searchButton()->accessibleName(), "Searching…");
  // Only the end of the visible text is checked, which leaves room for something in front of it.
  // The accessible name above must match exactly.
  EXPECT_TRUE(page()->searchButton()->text().endsWith("Searching…"));
  loop_.advance(30s);
  ASSERT_FALSE(controller_.searching());
  EXPECT_FALSE(page()->searchButton()->ring()->isVisible());
  EXPECT_TRUE(page()->searchButton()->isEnabled());
  EXPECT_TRUE(page()->pairingButton()->isEnabled());
  EXPECT_TRUE(page()->modelList()->isEnabled());
}

TEST_F(PrinterPageTest, NearbyPrintersAreNotPressableWhileBlocked) {
  page();
  bluetooth_.addPrinter(PrinterProfile::munbyn);
  // Run to its end, so the card exists before the controller becomes busy with something else.
  loop_.run(controller_.findPrinters());
  ASSERT_EQ(page()->nearbyCards().size(), 1u);
  ui::frame::SettingCard* card = page()->nearbyCards().front();
  spawn(loop_, controller_.addTestLabel());
  ASSERT_TRUE(controller_.busy());
  EXPECT_FALSE(card->isEnabled());
  // press() is called directly because Qt does not deliver mouse clicks to a disabled widget. The
  // choice has to be refused on this path too.
  card->press();
  settle();
  EXPECT_FALSE(controller_.device().has_value());
  // Settling has let the label finish, so the card is enabled again. The device is still unset, so
  // the earlier press was dropped and not held back.
  EXPECT_TRUE(card->isEnabled());
  QTest::mouseClick(card, Qt::LeftButton);
  settle();
  EXPECT_EQ(controller_.device(), controller_.found().front());
}

TEST_F(PrinterPageTest, CopyingTheReportShowsTheNoticeForThreeSeconds) {
  page();
  printOnce(PrinterProfile::phomemo241);
  // Emptied first, so that text left from an earlier test cannot pass for the copied report.
  QApplication::clipboard()->clear();
  QTest::mouseClick(page()->copyButton(), Qt::LeftButton);
  settle();
  EXPECT_EQ(QApplication::clipboard()->text().toStdString(), *controller_.printerReport());
  ASSERT_EQ(notices().size(), 1);
  ui::frame::TransientNotice* notice = notices().front();
  EXPECT_EQ(notice->text(), "Printer report copied");
  EXPECT_TRUE(notice->isVisible());
  // Bottom centre of the window.
  EXPECT_NEAR(notice->geometry().center().x(), window_.width() / 2, 2);
  EXPECT_GT(notice->geometry().top(), window_.height() / 2);
  // 2999 ms and then 1 ms more make exactly three seconds: the notice is still there before the
  // last step and gone after it. `notice` must not be used past that point.
  loop_.advance(2999ms);
  EXPECT_EQ(notices().size(), 1);
  loop_.advance(1ms);
  EXPECT_TRUE(notices().empty());
}

TEST_F(PrinterPageTest, CopyingTheReportAndLeavingAtOnceCopiesWithoutANotice) {
  page();
  printOnce(PrinterProfile::phomemo241);
  QApplication::clipboard()->clear();
  QTest::mouseClick(page()->copyButton(), Qt::LeftButton);
  // Hiding comes before settle(), so the page is already off screen when the rest of the click's
  // work runs. The copy must still happen, but the notice must not appear over another page.
  page()->hide();  // the window shows another page
  settle();
  EXPECT_EQ(QApplication::clipboard()->text().toStdString(), *controller_.printerReport());
  EXPECT_TRUE(notices().empty());
}

TEST_F(PrinterPageTest, TheWheelScrollsThePageAndNeverSwitchesTheModel) {
  // The window is made low before the page is built, so that the page has something to scroll.
  window_.resize(1000, 360);
  page();
  findOnePrinter();
  const PrintSettings before = controller_.settings();
  const std::size_t found = controller_.found().size();
  const int top = scrolled(page());
  ASSERT_EQ(top, 0);
  // If everything fitted, the last check could not succeed, so this makes the cause plain when the
  // layout changes.
  ASSERT_GT(page()->findChild<QScrollArea*>()->verticalScrollBar()->maximum(), 0)
      << "the page is taller than the window " << window_.height() << " high";
  wheelOver(page()->modelList());
  EXPECT_EQ(controller_.settings(), before);
  EXPECT_EQ(page()->modelList()->currentIndex(), 0);
  // Storing settings empties the found list even when they are equal, so an unchanged count shows
  // what comparing the settings cannot.
  EXPECT_EQ(controller_.found().size(), found) << "nothing stored";
  EXPECT_GT(scrolled(page()), top) << "the page scrolled instead";
}

TEST_F(PrinterPageTest, ChoosingTheShownModelStoresItAgain) {
  page();
  findOnePrinter();
  // The index stays the same, but activated reports the pick itself, and the page has to store the
  // model again on it.
  emit page()->modelList()->activated(page()->modelList()->currentIndex());
  settle();
  EXPECT_TRUE(controller_.found().empty());
}

#ifndef _WIN32
TEST_F(PrinterPageTest, OnLinuxNoTextNamesWindows) {
  page();
  useSettings({.profile = PrinterProfile::phomemo241});
  settle();
  QStringList texts;
  // findChildren goes through the whole tree and includes hidden widgets, so text that is not on
  // screen at the moment is checked as well.
  for (QWidget* widget : page()->findChildren<QWidget*>()) {
    if (auto* card = dynamic_cast<ui::frame::SettingCard*>(widget))
      texts << card->title() << card->subtitle();
    if (auto* label = qobject_cast<QLabel*>(widget)) texts << label->text();
  }
  for (const QString& shown : texts) {
    EXPECT_FALSE(shown.contains(QStringLiteral("Windows"))) << shown.toStdString();
  }
  // The loop above would also pass on an empty list. These texts prove that the page's real
  // wording was collected.
  EXPECT_TRUE(texts.contains(
      "Pair the printer in Bluetooth settings first. Close Labelife on your other devices."));
  EXPECT_TRUE(texts.contains("Not set up from here yet"));
  EXPECT_TRUE(texts.contains(
      "Pellora prints the PDFs and images you add in Print. To print from other apps, add this "
      "printer to pellora-printer, the system printer that comes with Pellora (man "
      "pellora-printer)."));
}
#endif

}  // namespace
}  // namespace pellora
