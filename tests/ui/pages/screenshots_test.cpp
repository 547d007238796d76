// Pictures of every page in a light and a dark palette, written to the build folder to be
// looked at; they check only that each page renders at its size.
#include <QStyle>

#include "app/ui/frame/desktop_style.h"
#include "app/ui/pages/print_page.h"
#include "app/ui/pages/printer_page.h"
#include "app/ui/pages/settings_page.h"
#include "tests/ui/pages/fake_system_printer.h"
#include "tests/ui/pages/page_fixture.h"

namespace pellora {
namespace {

using namespace std::chrono_literals;

// The window's palettes, as the shell builds them: Window page, Base card, AlternateBase card
// hover, Text primary, PlaceholderText secondary, Highlight accent, Mid card border.
QPalette themePalette(bool dark) {
  // Roles not set below keep the colours of the style's standard palette, and so does the whole
  // Disabled group in the light theme.
  QPalette palette = QApplication::style()->standardPalette();
  // Writes the Active and Inactive groups alike, so a picture looks the same whether or not the
  // window has the focus. The Disabled group is left alone.
  const auto set = [&palette](QPalette::ColorRole role, QColor colour) {
    palette.setColor(QPalette::Active, role, colour);
    palette.setColor(QPalette::Inactive, role, colour);
  };
  if (dark) {
    set(QPalette::Window, QColor(0x20, 0x20, 0x20));
    set(QPalette::Base, QColor(0x2B, 0x2B, 0x2B));
    set(QPalette::AlternateBase, QColor(0x32, 0x32, 0x32));
    set(QPalette::Text, Qt::white);
    set(QPalette::WindowText, Qt::white);
    set(QPalette::PlaceholderText, QColor(0xC5, 0xC5, 0xC5));
    set(QPalette::Highlight, QColor(0xFF, 0x8F, 0x45));
    set(QPalette::HighlightedText, Qt::black);
    set(QPalette::Mid, QColor(0x3A, 0x3A, 0x3A));
    set(QPalette::Button, QColor(0x37, 0x37, 0x37));
    set(QPalette::ButtonText, Qt::white);
    // `set` skips the Disabled group, so the dark theme fills it here; otherwise disabled controls
    // would keep the standard palette's colours on a dark page. Window and Base repeat the enabled
    // values, so a disabled widget's background does not stand out.
    palette.setColor(QPalette::Disabled, QPalette::Text, QColor(0x78, 0x78, 0x78));
    palette.setColor(QPalette::Disabled, QPalette::ButtonText, QColor(0x78, 0x78, 0x78));
    palette.setColor(QPalette::Disabled, QPalette::WindowText, QColor(0x78, 0x78, 0x78));
    palette.setColor(QPalette::Disabled, QPalette::Button, QColor(0x30, 0x30, 0x30));
    palette.setColor(QPalette::Disabled, QPalette::Window, QColor(0x20, 0x20, 0x20));
    palette.setColor(QPalette::Disabled, QPalette::Base, QColor(0x2B, 0x2B, 0x2B));
  } else {
    set(QPalette::Window, QColor(0xF3, 0xF3, 0xF3));
    set(QPalette::Base, QColor(0xFB, 0xFB, 0xFB));
    set(QPalette::AlternateBase, QColor(0xF6, 0xF6, 0xF6));
    set(QPalette::Text, QColor(0x1A, 0x1A, 0x1A));
    set(QPalette::WindowText, QColor(0x1A, 0x1A, 0x1A));
    set(QPalette::PlaceholderText, QColor(0x5F, 0x5F, 0x5F));
    set(QPalette::Highlight, QColor(0xC4, 0x50, 0x0F));
    set(QPalette::HighlightedText, Qt::white);
    set(QPalette::Mid, QColor(0xE0, 0xE0, 0xE0));
    set(QPalette::Button, QColor(0xFD, 0xFD, 0xFD));
    set(QPalette::ButtonText, QColor(0x1A, 0x1A, 0x1A));
  }
  return palette;
}

// Each test runs once per theme. The parameter is true for dark, and it picks both the palette and
// the end of the file name.
class Screenshots : public PageTest, public testing::WithParamInterface<bool> {
 protected:
  Screenshots() {
    // The application owns its style.
    ui::useDesktopStyle();
    // Must follow the change of style: themePalette starts from the standard palette of whatever
    // style the application has at that moment.
    window_.setPalette(themePalette(GetParam()));
    window_.resize(1100, 760);
  }

  // Takes the picture of the whole window, not of `page` alone; the parameter lets a test make and
  // place its page within the call. Pending events are handled first, so that layout and
  // repainting are done before the grab.
  void save(QWidget* page, const std::string& name) {
    const fs::path folder = fs::path(PELLORA_SCREENSHOT_DIR);
    fs::create_directories(folder);
    QApplication::processEvents();
    const QPixmap picture = window_.grab();
    EXPECT_EQ(picture.size(), window_.size());
    // The theme's suffix keeps the two runs of a test apart: "print-empty" becomes
    // print-empty-light.png and print-empty-dark.png.
    const fs::path file = folder / (name + (GetParam() ? "-dark.png" : "-light.png"));
    EXPECT_TRUE(picture.save(QString::fromStdString(file.string())));
    (void)page;
  }
};

TEST_P(Screenshots, PrintPageEmpty) {
  save(place(new ui::PrintPage(controller_, loop_, actions_)), "print-empty");
}

TEST_P(Screenshots, PrintPageWithABatch) {
  import({writePdf("labels.pdf", 3), writePicture("photo of a long name for two lines.png", 120)});
  loop_.run(controller_.addTestLabel());
  // Index 1 needs at least two pages from the imports above.
  controller_.toggle(controller_.pages()[1].id);
  // The profile is set before the printer is chosen, because a printer chosen for one model does
  // not count as set up for another.
  useSettings({.profile = PrinterProfile::phomemo241});
  choosePrinter();
  controller_.setCopies(2);
  // Made after the toggle: the excluded card is already faded.
  save(place(new ui::PrintPage(controller_, loop_, actions_)), "print-batch");
}

TEST_P(Screenshots, PrintPageNarrow) {
  // The smallest window leaves the page about 670 by 500 pixels beside a compact pane.
  window_.resize(670, 500);
  import({writePdf("labels.pdf", 4)});
  choosePrinter();
  save(place(new ui::PrintPage(controller_, loop_, actions_)), "print-narrow");
}

TEST_P(Screenshots, SettingsPageNarrow) {
  window_.resize(670, 500);
  save(place(new ui::SettingsPage(controller_, loop_, [] {})), "settings-narrow");
}

TEST_P(Screenshots, PrintPagePrinting) {
  auto* page = place(new ui::PrintPage(controller_, loop_, actions_));
  loop_.run(controller_.addTestLabel());
  loop_.run(controller_.addTestLabel());
  choosePrinter();
  // The run is started without waiting for it, then the loop turns one timer at a time until the
  // first label is sent. With two labels queued, the picture catches the run in between. A run
  // that ends early also ends the loop, through printing().
  spawn(loop_, controller_.printLabels());
  while (controller_.printing() && controller_.sent() < 1) loop_.runNextTimer();
  save(page, "print-printing");
  // Gives the started run virtual time to finish before the test ends.
  loop_.advance(60s);
}

TEST_P(Screenshots, PrinterPage) {
  auto* page = place(new ui::PrinterPage(controller_, loop_));
  bluetooth_.addPrinter(PrinterProfile::munbyn);
  bluetooth_.addPrinter(PrinterProfile::munbyn, sim::parseVirtualPrinterOptions("name=ITPP130B_2"));
  loop_.run(controller_.findPrinters());
  // Valid only once the search has ended and found both printers; it takes the second in the list.
  loop_.run(controller_.selectDevice(controller_.found()[1]));
  save(page, "printer");
}

TEST_P(Screenshots, PrinterPageExperimental) {
  auto* page = place(new ui::PrinterPage(controller_, loop_));
  useSettings({.profile = PrinterProfile::phomemo520});
  loop_.run(controller_.addTestLabel());
  choosePrinter();
  loop_.run(controller_.printLabels());
  // Left running, so that the picture shows a search under way; the advance below lets it end
  // before the test does.
  spawn(loop_, controller_.findPrinters());
  save(page, "printer-experimental");
  loop_.advance(30s);
}

// The "Print from other apps" card at the foot of the page, before and after setting it up.
TEST_P(Screenshots, PrinterPageForOtherApps) {
  FakeSystemPrinter system(loop_);
  auto* page = place(new ui::PrinterPage(controller_, loop_, &system));
  choosePrinter();
  loop_.advance(FakeSystemPrinter::kStatusTime);
  settle();
  auto* area = page->findChild<QScrollArea*>();
  ASSERT_NE(area, nullptr);
  // The range is known only after the page is laid out, hence the settle above.
  area->verticalScrollBar()->setValue(area->verticalScrollBar()->maximum());
  save(page, "printer-other-apps");
  page->setUpButton()->click();
  loop_.advance(FakeSystemPrinter::kSetUpTime);
  settle();
  save(page, "printer-other-apps-ready");
  // The page was given the address of `system`, a local of this test, so it must go before
  // `system` does.
  delete page;
}

TEST_P(Screenshots, SettingsPage) {
  save(place(new ui::SettingsPage(controller_, loop_, [] {})), "settings");
}

INSTANTIATE_TEST_SUITE_P(Themes, Screenshots, testing::Values(false, true),
                         [](const testing::TestParamInfo<bool>& theme) {
                           // Names the runs by theme, as in Themes/Screenshots.PrinterPage/Light,
                           // instead of by index.
                           return theme.param ? std::string("Dark") : std::string("Light");
                         });

}  // namespace
}  // namespace pellora
