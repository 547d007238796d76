// The demo printer window on the offscreen platform: labels newest on top with their model,
// number and time, what a screen reader reads, a long run of labels, placement beside the main
// window, and closing it.
#include "app/ui/demo_printer_window.h"

#include <gtest/gtest.h>

#include <QAccessible>
#include <QApplication>
#include <QDir>
#include <QListWidget>
#include <QPointer>
#include <QScrollBar>
#include <QStackedWidget>
#include <QTest>

#include "app/ui/theme.h"
#include "tests/support/qt_application.h"

#ifndef PELLORA_SCREENSHOT_DIR
#error "PELLORA_SCREENSHOT_DIR names the folder for the pictures"
#endif

namespace pellora::ui {
namespace {

class DemoPrinterWindowTest : public testing::Test {
 protected:
  static void SetUpTestSuite() { test_support::useQtApplication<QApplication>(); }

  // A label of `width` × `height` dots, all black or all white.
  static DemoLabel label(int number, bool black = false, const QString& model = "MUNBYN ITPP130B",
                         int width = 800, int height = 1200) {
    QImage image(width, height, QImage::Format_Grayscale8);
    image.fill(black ? Qt::black : Qt::white);
    return {image, model, QDateTime(QDate(2026, 3, 14), QTime(9, 26, number % 60)), number};
  }

  static QStringList names(const QListWidget& list) {
    QStringList names;
    for (int i = 0; i < list.count(); ++i)
      names << list.item(i)->data(Qt::AccessibleTextRole).toString();
    return names;
  }
};

TEST_F(DemoPrinterWindowTest, ShowsEachLabelNewestOnTopWithModelNumberAndTime) {
  DemoPrinterWindow window("/tmp/pellora-demo-abc");
  EXPECT_EQ(window.windowTitle(), "Demo printer");
  EXPECT_TRUE(window.isWindow());
  // Nothing printed yet: the list is not what shows.
  EXPECT_FALSE(window.list()->isVisibleTo(&window));
  EXPECT_EQ(window.count(), 0);

  window.addLabel(label(1, false, "MUNBYN ITPP130B"));
  window.addLabel(label(1, false, "Phomemo PM-241-BT"));
  window.addLabel(label(2, false, "MUNBYN ITPP130B"));
  EXPECT_TRUE(window.list()->isVisibleTo(&window));
  EXPECT_EQ(names(*window.list()), QStringList({"Label 2, MUNBYN ITPP130B, printed at 09:26:02",
                                                "Label 1, Phomemo PM-241-BT, printed at 09:26:01",
                                                "Label 1, MUNBYN ITPP130B, printed at 09:26:01"}));
}

TEST_F(DemoPrinterWindowTest, ScreenReadersReadTheListAndEveryLabel) {
  DemoPrinterWindow window({});
  window.addLabel(label(7));
  window.addLabel(label(8));
  window.show();
  QAccessibleInterface* list = QAccessible::queryAccessibleInterface(window.list());
  ASSERT_NE(list, nullptr);
  EXPECT_EQ(list->text(QAccessible::Name), "Printed labels");
  EXPECT_EQ(list->role(), QAccessible::List);
  QStringList read;
  for (int i = 0; i < list->childCount(); ++i) {
    QAccessibleInterface* item = list->child(i);
    if (item->role() != QAccessible::ListItem) continue;
    read << item->text(QAccessible::Name);
  }
  EXPECT_EQ(read, QStringList({"Label 8, MUNBYN ITPP130B, printed at 09:26:08",
                               "Label 7, MUNBYN ITPP130B, printed at 09:26:07"}));
}

TEST_F(DemoPrinterWindowTest, NewestIsDrawnAtTheTopOfTheWindow) {
  DemoPrinterWindow window("/tmp/pellora-demo-abc");
  window.addLabel(label(1, false));
  window.addLabel(label(2, true));
  window.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
  const QListWidget& list = *window.list();
  const QRect newest = list.visualItemRect(list.item(0));
  const QRect older = list.visualItemRect(list.item(1));
  EXPECT_LT(newest.top(), older.top());
  // Each card as wide as the list, whatever its picture.
  EXPECT_EQ(newest.width(), list.viewport()->width());
  // The middle of the newest card's picture is the newest label: black.
  const QImage shot = window.grab().toImage();
  const QPoint middle =
      list.viewport()->mapTo(&window, newest.topLeft() + QPoint(newest.width() / 2, 60));
  EXPECT_EQ(qGray(shot.pixel(middle)), 0);
  QDir().mkpath(PELLORA_SCREENSHOT_DIR);
  shot.save(PELLORA_SCREENSHOT_DIR "/demo-printer-window.png");
}

TEST_F(DemoPrinterWindowTest, ALongRunScrollsAndKeepsTheNewest) {
  DemoPrinterWindow window({});
  window.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
  const int run = DemoPrinterWindow::kKept + 50;
  for (int n = 1; n <= run; ++n) window.addLabel(label(n, false, "Phomemo D520-BT", 384, 240));
  QListWidget& list = *window.list();
  ASSERT_EQ(window.count(), DemoPrinterWindow::kKept);
  EXPECT_EQ(list.item(0)->data(Qt::AccessibleTextRole).toString().section(',', 0, 0),
            QString("Label %1").arg(run));
  EXPECT_EQ(
      list.item(window.count() - 1)->data(Qt::AccessibleTextRole).toString().section(',', 0, 0),
      QString("Label %1").arg(run - DemoPrinterWindow::kKept + 1));
  QScrollBar& bar = *list.verticalScrollBar();
  QCoreApplication::processEvents();
  ASSERT_GT(bar.maximum(), 0);
  EXPECT_EQ(bar.value(), 0);

  // Someone reading older labels further down keeps them in place on screen when a new one
  // arrives.
  bar.setValue(bar.maximum() / 2);
  const QPoint middle = list.viewport()->rect().center();
  const QListWidgetItem* reading = list.itemAt(middle);
  ASSERT_NE(reading, nullptr);
  const QRect before = list.visualItemRect(reading);
  window.addLabel(label(run + 1, false, "Phomemo D520-BT", 384, 240));
  QCoreApplication::processEvents();
  EXPECT_EQ(list.itemAt(middle), reading);
  EXPECT_EQ(list.visualItemRect(reading), before);
  EXPECT_EQ(list.item(0)->data(Qt::AccessibleTextRole).toString().section(',', 0, 0),
            QString("Label %1").arg(run + 1));
}

TEST_F(DemoPrinterWindowTest, OpensBesideTheMainWindowWhenThereIsRoom) {
  const QRect screen = QGuiApplication::primaryScreen()->availableGeometry();
  QWidget main;
  DemoPrinterWindow window({});
  // Room at the right.
  main.setGeometry(screen.left(), screen.top() + 20, screen.width() / 2, screen.height() / 2);
  window.placeBeside(main);
  EXPECT_GT(window.frameGeometry().left(), main.frameGeometry().right());
  EXPECT_EQ(window.frameGeometry().top(), main.frameGeometry().top());
  // Room only at the left.
  main.setGeometry(screen.right() + 1 - screen.width() / 2, screen.top(), screen.width() / 2,
                   screen.height() / 2);
  window.placeBeside(main);
  EXPECT_LT(window.frameGeometry().right(), main.frameGeometry().left());
  EXPECT_GE(window.frameGeometry().left(), screen.left());
  // No room at either side: the window system chooses.
  window.move(screen.topLeft() + QPoint(5, 5));
  main.setGeometry(screen.left() + 50, screen.top(), screen.width() - 100, screen.height() / 2);
  window.placeBeside(main);
  EXPECT_EQ(window.pos(), screen.topLeft() + QPoint(5, 5));
}

TEST_F(DemoPrinterWindowTest, ClosingItOnlyHidesIt) {
  QPointer<DemoPrinterWindow> window = new DemoPrinterWindow({});
  window->show();
  window->addLabel(label(1));
  EXPECT_TRUE(window->close());
  QCoreApplication::processEvents();
  ASSERT_FALSE(window.isNull());
  EXPECT_FALSE(window->isVisible());
  // Shown again, it still has what was printed.
  window->show();
  EXPECT_EQ(window->count(), 1);
  delete window.data();
}

TEST_F(DemoPrinterWindowTest, FollowsTheTheme) {
  DemoPrinterWindow window({});
  window.addLabel(label(1));
  window.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
  for (Brightness brightness : {Brightness::light, Brightness::dark}) {
    // As the application root puts a theme on the whole application.
    QApplication::setPalette(desktopTheme(brightness).palette);
    QCoreApplication::processEvents();
    const QImage shot = window.grab().toImage();
    // The window's own background is the theme's page background.
    EXPECT_EQ(shot.pixelColor(2, 2), desktopTheme(brightness).palette.color(QPalette::Window))
        << (brightness == Brightness::dark ? "dark" : "light");
  }
  QApplication::setPalette(QPalette());
}

}  // namespace
}  // namespace pellora::ui
