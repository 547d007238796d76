#pragma once

#include <QApplication>
#include <QImage>
#include <QPainter>
#include <QScrollArea>
#include <QScrollBar>
#include <QSpontaneKeyEvent>
#include <QTest>
#include <QWheelEvent>
#include <functional>
#include <string>
#include <vector>

#include "app/ui/pages/page_actions.h"
#include "async/spawn.h"
#include "tests/controller/controller_fixture.h"
#include "tests/support/qt_application.h"
#include "tests/support/sample_pdf.h"

namespace pellora {

// Widgets need the one widget application (offscreen in the tests).
inline void ensureApplication() {
  test_support::useQtApplication<QApplication>();
}

// A page under test: the real controller on virtual printers and the virtual loop, a window
// of a fixed size to hold the page, and the window's actions recorded.
class PageTest : public Controller {
 protected:
  static void SetUpTestSuite() { ensureApplication(); }

  PageTest() {
    actions_.go = [this](int index) { shownPages_.push_back(index); };
    actions_.printWithChecks = [this] {
      ++printRequests_;
      spawn(loop_, controller_.printLabels());
    };
    window_.resize(1000, 760);
  }

  ~PageTest() override {
    // Pages listen to the controller: they go before it does.
    window_.hide();
    qDeleteAll(window_.findChildren<QWidget*>(QString(), Qt::FindDirectChildrenOnly));
  }

  // Puts `page` in the window, fills it and shows it.
  template <typename Page>
  Page* place(Page* page) {
    page->setParent(&window_);
    page->setGeometry(0, 0, window_.width(), window_.height());
    window_.show();
    page->show();
    // Keyboard focus and shortcuts need the active window (on a real display too).
    window_.activateWindow();
    QApplication::setActiveWindow(&window_);
    EXPECT_TRUE(QTest::qWaitForWindowActive(&window_));
    QApplication::processEvents();
    return page;
  }

  // A PDF of `pages` pages that differ, in the test's folder.
  fs::path writePdf(const std::string& name, int pages) {
    const fs::path path = root_ / name;
    test_support::writeSamplePdf(path, pages, "Page");
    return path;
  }

  // A picture with a black block, in the test's folder.
  fs::path writePicture(const std::string& name, int block) {
    fs::create_directories(root_);
    const fs::path path = root_ / name;
    QImage picture(300, 200, QImage::Format_RGB32);
    picture.fill(Qt::white);
    QPainter(&picture).fillRect(10, 10, block, block, Qt::black);
    picture.save(QString::fromStdString(path.string()));
    return path;
  }

  // Imports files through the scripted dialog and waits for the import.
  void import(const std::vector<fs::path>& paths) {
    std::vector<PickedFile> files;
    for (const fs::path& path : paths) {
      files.push_back({path.filename().string(), fs::file_size(path), path});
    }
    picker_.answers.push_back(std::move(files));
    loop_.run(controller_.importFiles());
  }

  void settle() {
    loop_.runUntilIdle();
    QApplication::processEvents();
  }

  void useSettings(const PrintSettings::Changes& changes) {
    loop_.run(controller_.updateSettings(controller_.settings().copyWith(changes)));
  }

  // Chooses a virtual printer of the current model.
  PrinterDevice choosePrinter() {
    const PrinterDevice device = bluetooth_.addPrinter(controller_.settings().profile());
    loop_.run(controller_.selectDevice(device));
    return device;
  }

  // One notch of the mouse wheel (downwards) over the middle of `target`, delivered as the
  // platform delivers it: to whatever is under the pointer, then to its parents while ignored.
  void wheelOver(QWidget* target) {
    const QPoint inWindow = target->mapTo(&window_, target->rect().center());
    QWidget* under = window_.childAt(inWindow);
    ASSERT_NE(under, nullptr);
    const QPoint local = under->mapFrom(&window_, inWindow);
    QWheelEvent wheel(QPointF(local), QPointF(under->mapToGlobal(local)), QPoint(), QPoint(0, -120),
                      Qt::NoButton, Qt::NoModifier, Qt::NoScrollPhase, false);
    // Spontaneous, as from the window system: an ignored wheel goes on to the parents.
    QSpontaneKeyEvent::setSpontaneous(&wheel);
    QApplication::sendEvent(under, &wheel);
    settle();
  }

  // The position of the page's vertical scroll bar.
  static int scrolled(QWidget* page) {
    auto* area = page->findChild<QScrollArea*>();
    return area != nullptr ? area->verticalScrollBar()->value() : -1;
  }

  // A search that finds one printer of the current model.
  void findOnePrinter() {
    bluetooth_.addPrinter(controller_.settings().profile());
    spawn(loop_, controller_.findPrinters());
    loop_.advance(std::chrono::seconds(10));
    settle();
    ASSERT_FALSE(controller_.found().empty());
  }

  QWidget window_;
  ui::PageActions actions_;
  std::vector<int> shownPages_;
  int printRequests_ = 0;
};

}  // namespace pellora
