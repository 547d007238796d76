// The engine with a view: the application module loaded with dlopen and started with the start
// arguments, plug-in registrars while it runs, the next frame, the top-level window's messages
// offered to the delegates first, and the order of teardown.
#include "engine/view_controller.h"

#include <dlfcn.h>
#include <gtest/gtest.h>

#include <QApplication>
#include <QTest>
#include <filesystem>

#include "async/virtual_loop.h"
#include "tests/support/qt_application.h"

#ifndef PELLORA_TEST_MODULE_DIR
#error "PELLORA_TEST_MODULE_DIR names the folder holding the test module as app.so"
#endif

namespace pellora::engine {
namespace {

namespace fs = std::filesystem;

// Creates real view controllers that load the test module, then checks its start, a failed load,
// the next-frame callback, window messages and teardown. create() loads and starts the
// application, after which a test works through the engine, its registrars and the view. Results
// from inside the module are read through its exported functions. The engine gets a VirtualLoop,
// while frame callbacks arrive on Qt's own event loop.
class Views : public testing::Test {
 protected:
  // Qt needs its application object before the first widget is made. GoogleTest calls this once,
  // ahead of the suite's tests.
  static void SetUpTestSuite() { pellora::test_support::useQtApplication<QApplication>(); }

  // The second argument is empty on purpose, to show that it reaches the module and is not
  // dropped.
  Project project() const { return {fs::path(PELLORA_TEST_MODULE_DIR), {"--demo", ""}}; }

  template <typename T>
  T moduleFunction(const char* name) {
    // RTLD_NOLOAD only finds a module that is already loaded and never loads one, so a controller
    // has to be alive. Closing the handle again drops just the reference taken here, and the
    // function stays usable while the controller keeps the module.
    void* handle =
        ::dlopen((fs::path(PELLORA_TEST_MODULE_DIR) / "app.so").c_str(), RTLD_NOW | RTLD_NOLOAD);
    EXPECT_NE(handle, nullptr);
    auto* function = reinterpret_cast<T>(::dlsym(handle, name));
    ::dlclose(handle);
    return function;
  }

  VirtualLoop loop_;
};

TEST_F(Views, LoadsAndStartsTheModuleWithTheArguments) {
  std::string error;
  auto controller = ViewController::create(loop_, 640, 480, project(), error);
  ASSERT_NE(controller, nullptr) << error;
  ASSERT_NE(controller->engine(), nullptr);
  ASSERT_NE(controller->view(), nullptr);
  EXPECT_EQ(controller->view()->size(), QSize(640, 480));
  using Argument = const char* (*)(int);
  const auto argument = moduleFunction<Argument>("TestModuleArgument");
  ASSERT_NE(argument, nullptr);
  EXPECT_STREQ(argument(0), "--demo");
  EXPECT_STREQ(argument(1), "");
  // Asking past the last argument gives null, which proves that exactly two were passed.
  EXPECT_EQ(argument(2), nullptr);

  // Registrars exist while the engine runs, one per name.
  PluginRegistrar* registrar = controller->engine()->registrarForPlugin("KelvaroPluginCApi");
  ASSERT_NE(registrar, nullptr);
  EXPECT_EQ(controller->engine()->registrarForPlugin("KelvaroPluginCApi"), registrar);

  using Exits = int (*)();
  const auto exits = moduleFunction<Exits>("TestModuleExits");
  // Compared as a difference, since the counter belongs to the module and may already count ends
  // from earlier tests.
  const int before = exits();
  bool destroyed = false;
  // Calling exits() in here also requires the module to be still loaded while the registrars are
  // torn down.
  registrar->setDestructionHandler([&] {
    // The application has ended before the plug-ins go.
    EXPECT_EQ(exits(), before + 1);
    destroyed = true;
  });
  controller.reset();
  // Without this flag a handler that never ran would go unnoticed, along with the check inside it.
  EXPECT_TRUE(destroyed);
}

TEST_F(Views, MissingModuleOrEntryFails) {
  std::string error;
  EXPECT_EQ(ViewController::create(loop_, 640, 480, {fs::path("/nonexistent"), {}}, error),
            nullptr);
  EXPECT_NE(error.find("app.so"), std::string::npos);
}

TEST_F(Views, NextFrameCallbackAfterTheFirstFrameWhileHidden) {
  std::string error;
  auto controller = ViewController::create(loop_, 640, 480, project(), error);
  ASSERT_NE(controller, nullptr) << error;
  int called = 0;
  controller->engine()->setNextFrameCallback([&] { ++called; });
  controller->forceRedraw();
  // Not inside the paint: on a later turn of Qt's loop.
  EXPECT_EQ(called, 0);
  EXPECT_EQ(controller->view()->framesDrawn(), 1);
  // Runs Qt's event loop until the callback arrives, for at most five seconds.
  EXPECT_TRUE(QTest::qWaitFor([&] { return called == 1; }, 5000));
  controller->forceRedraw();
  // Gives a wrongly repeated callback the chance to arrive before the count is checked again.
  QCoreApplication::processEvents();
  EXPECT_EQ(called, 1);  // once only
}

TEST_F(Views, WindowMessagesGoToTheDelegatesFirst) {
  std::string error;
  auto controller = ViewController::create(loop_, 640, 480, project(), error);
  ASSERT_NE(controller, nullptr) << error;
  PluginRegistrar* registrar = controller->engine()->registrarForPlugin("test");
  std::vector<std::uint32_t> seen;
  registrar->registerTopLevelWindowProcDelegate(
      [&](const WindowHandle&, std::uint32_t message, WParam, LParam) -> std::optional<LResult> {
        seen.push_back(message);
        if (message == kAppMessageBase + 1) return 7;
        return std::nullopt;
      });
  // An empty result tells the caller that no delegate answered, whereas the 7 below is to be used
  // as the answer.
  EXPECT_EQ(controller->handleTopLevelWindowProc(kFontChangeMessage, 0, 0), std::nullopt);
  EXPECT_EQ(controller->handleTopLevelWindowProc(kAppMessageBase + 1, 0, 0),
            std::optional<LResult>(7));
  EXPECT_EQ(seen, (std::vector<std::uint32_t>{kFontChangeMessage, kAppMessageBase + 1}));
}

}  // namespace
}  // namespace pellora::engine
