// The application's start-up sequence in-process, on the program's own Qt loop: the window is
// prepared once the host puts the view in it, the root appears, the saved settings load, and the
// demo prints onto virtual printers and writes each printed label as a PNG file.
#include <gtest/gtest.h>
#include <unistd.h>

#include <QApplication>
#include <QImage>
#include <QListWidget>
#include <QTest>
#include <QVBoxLayout>
#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "app/application.h"
#include "app/ui/demo_printer_window.h"
#include "app/ui/desktop_shell.h"
#include "async/spawn.h"
#include "tests/support/qt_application.h"

namespace pellora {
namespace {

namespace fs = std::filesystem;

class AppStart : public testing::Test {
 protected:
  static void SetUpTestSuite() { pellora::test_support::useQtApplication<QApplication>(); }

  AppStart()
      : home_(fs::temp_directory_path() /
              ("pellora-app-" + std::to_string(::getpid()) + "-" +
               testing::UnitTest::GetInstance()->current_test_info()->name())) {
    fs::remove_all(home_);
    ::setenv("XDG_DATA_HOME", home_.c_str(), 1);
    ::setenv("XDG_CONFIG_HOME", home_.c_str(), 1);
  }
  ~AppStart() override { fs::remove_all(home_); }

  // The host's hidden top-level window taking the view, as the runner does after the module's
  // entry has returned.
  void attach(QWidget& host, QWidget* view) {
    auto* layout = new QVBoxLayout(&host);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(view);
  }

  // Runs one step on the application's loop and waits for it on Qt's.
  static bool finishOn(Application& app, Task<void> task) {
    bool done = false;
    spawn(app.loop(), [](Task<void> inner, bool& finished) -> Task<void> {
      co_await std::move(inner);
      finished = true;
    }(std::move(task), done));
    return QTest::qWaitFor([&] { return done; }, 60000);
  }

  fs::path home_;
};

TEST_F(AppStart, PreparesTheWindowThenShowsTheRootAndLoadsTheSettings) {
  // A saved choice of model, which the start loads without being waited for.
  const fs::path settings = home_ / "Pellora" / "preferences.json";
  fs::create_directories(settings.parent_path());
  std::ofstream(settings) << R"({"profile":"phomemo-d520bt"})";

  QWidget host;
  host.setWindowState(Qt::WindowMaximized);
  host.resize(1280, 720);
  auto* view = new QWidget;
  Application app({{}, nullptr, view, {}, {}});
  app.start();
  // Nothing happens until the view is in its window.
  QCoreApplication::processEvents();
  EXPECT_EQ(app.root(), nullptr);

  attach(host, view);
  ASSERT_TRUE(QTest::qWaitFor([&] { return app.root() != nullptr; }, 5000));
  EXPECT_TRUE(host.windowFlags().testFlag(Qt::FramelessWindowHint));
  EXPECT_FALSE(host.windowState().testFlag(Qt::WindowMaximized));
  EXPECT_EQ(host.minimumSize(), QSize(720, 540));
  EXPECT_EQ(host.windowTitle(), "Pellora");
  EXPECT_TRUE(QTest::qWaitFor([&] { return host.isVisible(); }, 5000));
  EXPECT_TRUE(view->isAncestorOf(app.root()));
  EXPECT_EQ(app.root()->shell()->selected(), ui::DesktopShell::kPrint);
  EXPECT_TRUE(QTest::qWaitFor(
      [&] { return app.controller()->settings().profile() == PrinterProfile::phomemo520; }, 5000));
  EXPECT_TRUE(app.demoFolder().empty());
  EXPECT_EQ(app.demoWindow(), nullptr);
}

TEST_F(AppStart, DemoPrintsOnVirtualPrintersAndWritesEachLabel) {
  QWidget host;
  auto* view = new QWidget;
  Application app({{"--ignored", "--demo"}, nullptr, view, {}, {}});
  app.start();
  attach(host, view);
  ASSERT_TRUE(QTest::qWaitFor([&] { return app.controller() != nullptr; }, 5000));
  ASSERT_FALSE(app.demoFolder().empty());
  LabelController& controller = *app.controller();

  const auto finish = [&app](Task<void> task) { return finishOn(app, std::move(task)); };
  // One printer of each model.
  ASSERT_EQ(app.demoPrinters().size(), 3u);
  EXPECT_EQ(app.demoPrinters()[0].name, "ITPP130B");
  EXPECT_EQ(app.demoPrinters()[1].name, "PM-241-BT");
  EXPECT_EQ(app.demoPrinters()[2].name, "D520-BT");
  // A classic model, through the plug-in on simulated Bluetooth.
  ASSERT_TRUE(finish(controller.updateSettings(
      controller.settings().copyWith({.profile = PrinterProfile::phomemo241}))));
  ASSERT_TRUE(finish(controller.selectDevice(app.demoPrinters()[1])));
  // The demo's settings stay in its own folder.
  EXPECT_TRUE(fs::exists(app.demoFolder() / "settings" / "preferences.json"));
  EXPECT_FALSE(fs::exists(home_ / "Pellora" / "preferences.json"));
  ASSERT_TRUE(finish(controller.addTestLabel()));
  ASSERT_TRUE(finish(controller.printLabels()));
  EXPECT_FALSE(controller.errorText()) << *controller.errorText();

  const fs::path written = app.demoFolder() / "PM-241-BT-001.png";
  ASSERT_TRUE(fs::exists(written));
  const QImage label(QString::fromStdString(written.string()));
  ASSERT_FALSE(label.isNull());
  // The printed raster is whole bytes wide: at least the page's width, at most 7 dots more.
  const MonoBitmap& page = controller.pages().front().bitmap;
  EXPECT_GE(label.width(), page.width());
  EXPECT_LT(label.width(), page.width() + 8);
  EXPECT_EQ(label.height(), page.height());
  // The demo printer window shows it too, with its model and number.
  ui::DemoPrinterWindow* window = app.demoWindow();
  ASSERT_NE(window, nullptr);
  EXPECT_EQ(window->windowTitle(), "Demo printer");
  ASSERT_EQ(window->count(), 1);
  EXPECT_TRUE(window->list()
                  ->item(0)
                  ->data(Qt::AccessibleTextRole)
                  .toString()
                  .startsWith("Label 1, Phomemo PM-241-BT, printed at "));
  // It goes with the main window.
  ASSERT_TRUE(QTest::qWaitFor([&] { return window->isVisible(); }, 5000));
  host.close();
  EXPECT_FALSE(window->isVisible());
  fs::remove_all(app.demoFolder());
}

TEST_F(AppStart, TheDemoTellsALabelItCouldNotSaveAndGoesOn) {
  QWidget host;
  auto* view = new QWidget;
  Application app({{"--demo"}, nullptr, view, {}, {}});
  app.start();
  attach(host, view);
  ASSERT_TRUE(QTest::qWaitFor([&] { return app.controller() != nullptr; }, 5000));
  LabelController& controller = *app.controller();
  const auto finish = [&app](Task<void> task) { return finishOn(app, std::move(task)); };
  ASSERT_TRUE(finish(controller.updateSettings(
      controller.settings().copyWith({.profile = PrinterProfile::phomemo241}))));
  ASSERT_TRUE(finish(controller.selectDevice(app.demoPrinters()[1])));
  ASSERT_TRUE(finish(controller.addTestLabel()));
  // A folder where the first label's file goes: no file can be written under that name.
  const fs::path first = app.demoFolder() / "PM-241-BT-001.png";
  fs::create_directory(first);

  testing::internal::CaptureStderr();
  ASSERT_TRUE(finish(controller.printLabels()));
  const std::string said = testing::internal::GetCapturedStderr();
  EXPECT_NE(said.find("Pellora demo: label 1 of PM-241-BT not saved: "), std::string::npos) << said;
  EXPECT_EQ(said.find("Pellora demo: " + first.string() + "\n"), std::string::npos) << said;
  EXPECT_TRUE(fs::is_empty(first));
  // Printed all the same: the window shows it, and the next label is saved under its number.
  ASSERT_NE(app.demoWindow(), nullptr);
  EXPECT_EQ(app.demoWindow()->count(), 1);
  ASSERT_TRUE(finish(controller.printLabels()));
  EXPECT_EQ(app.demoWindow()->count(), 2);
  const QImage second(QString::fromStdString((app.demoFolder() / "PM-241-BT-002.png").string()));
  EXPECT_FALSE(second.isNull());
  host.close();
  fs::remove_all(app.demoFolder());
}

TEST_F(AppStart, TheDemoWithoutAUsableTemporaryFolderEndsWithExitCodeOne) {
  const fs::path work = home_ / "work";
  fs::create_directories(work);
  const fs::path before = fs::current_path();
  const char* const temporary = std::getenv("TMPDIR");
  const std::string kept = temporary ? temporary : "";
  // A folder that does not exist, and one where nothing can be made.
  for (const char* broken : {"/nonexistent", "/proc"}) {
    SCOPED_TRACE(broken);
    ::setenv("TMPDIR", broken, 1);
    fs::current_path(work);
    std::vector<int> quits;
    {
      QWidget host;
      auto* view = new QWidget;
      Application app(
          {{"--demo"}, nullptr, view, {}, [&quits](int code) { quits.push_back(code); }});
      testing::internal::CaptureStderr();
      app.start();
      attach(host, view);
      QTest::qWait(50);
      const std::string said = testing::internal::GetCapturedStderr();
      EXPECT_EQ(quits, std::vector<int>{1});
      EXPECT_NE(said.find("Pellora demo: cannot start: "), std::string::npos) << said;
      EXPECT_EQ(app.controller(), nullptr);
      EXPECT_EQ(app.demoWindow(), nullptr);
      EXPECT_TRUE(app.demoFolder().empty());
    }
    fs::current_path(before);
    EXPECT_TRUE(fs::is_empty(work)) << "nothing written into the working folder";
  }
  if (temporary) {
    ::setenv("TMPDIR", kept.c_str(), 1);
  } else {
    ::unsetenv("TMPDIR");
  }
}

}  // namespace
}  // namespace pellora
