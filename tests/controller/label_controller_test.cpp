// LabelController: initial state, change notification, errors, and the settings file on disk.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "app/core/print_problem.h"
#include "tests/controller/controller_fixture.h"

namespace pellora {
namespace {

// A default-constructed PrintSettings is the reference for the starting values, so a changed
// default is not caught here; the save test spells out the literal values.
TEST_F(Controller, StartsWithTheInitialState) {
  EXPECT_EQ(controller_.settings(), PrintSettings());
  EXPECT_TRUE(controller_.found().empty());
  EXPECT_TRUE(controller_.devices().empty());
  EXPECT_FALSE(controller_.busy());
  EXPECT_FALSE(controller_.printing());
  EXPECT_FALSE(controller_.searching());
  EXPECT_FALSE(controller_.interrupted());
  EXPECT_FALSE(controller_.statusText());
  EXPECT_FALSE(controller_.errorText());
  EXPECT_EQ(controller_.copies(), 1);
  EXPECT_EQ(controller_.sent(), 0);
  EXPECT_EQ(controller_.total(), 0);
  EXPECT_EQ(controller_.progress(), 0.0);
  EXPECT_FALSE(fs::exists(root_)) << "construction touches no disk";
}

// Each announcement works through the listeners that were registered when it began. In the first
// one, listener 1 ends listener 2 and adds listener 3, yet the calls are 1, 2. The second
// announcement gives 1, 3. Listener 1 adds another copy of listener 3 each time it runs, and the
// copy added in the second round is likewise not called in that round.
TEST_F(Controller, ListenersAreCalledInOrderAndMayChangeTheList) {
  std::vector<int> calls;
  // Declared before the first listener because that lambda captures it by reference; the real
  // subscription is assigned afterwards.
  Subscription second;
  // Holds the subscriptions made inside the callback. A Subscription dropped there would end its
  // listener at once, and 3 would never be seen.
  std::vector<Subscription> added;
  const Subscription first = controller_.addListener([&] {
    calls.push_back(1);
    second.end();  // takes effect from the next announcement
    added.push_back(controller_.addListener([&] { calls.push_back(3); }));
  });
  second = controller_.addListener([&] { calls.push_back(2); });
  controller_.changed();
  EXPECT_EQ(calls, (std::vector<int>{1, 2}));
  calls.clear();
  controller_.changed();
  EXPECT_EQ(calls, (std::vector<int>{1, 3}));
}

// Three ways for a listener to stop: an explicit end, leaving the scope, and leaving the scope
// after a move. The announcement inside the block reaches 1, 2 and 3; the one after it reaches
// nobody, so the list stays at three entries.
TEST_F(Controller, AListenerIsCalledUntilItsSubscriptionEndsOrIsDestroyed) {
  std::vector<int> calls;
  Subscription ended = controller_.addListener([&] { calls.push_back(1); });
  {
    const Subscription scoped = controller_.addListener([&] { calls.push_back(2); });
    Subscription moved = controller_.addListener([&] { calls.push_back(3); });
    // The move hands the registration over: the emptied source must not end the listener, and it
    // is the new owner's destruction that does.
    const Subscription kept = std::move(moved);
    controller_.changed();
    ended.end();
    ended.end();  // a second end does nothing
  }
  controller_.changed();
  EXPECT_EQ(calls, (std::vector<int>{1, 2, 3}));
}

TEST_F(Controller, ASubscriptionOutlivingItsControllerEndsWithoutReachingIt) {
  // Lives outside the block so that it is destroyed after the controller it was registered with.
  Subscription listening;
  {
    LabelController controller(loop_, folder_, picker_, bluetooth_.lowEnergy());
    listening = controller.addListener([] {});
  }
  listening.end();  // the controller and its list are gone: nothing is touched
}

TEST_F(Controller, SettingsFileIsPreferencesJsonInTheAppDataFolder) {
  // Both sides are compared in generic form, with forward slashes, so the platform's own separator
  // does not matter.
  EXPECT_EQ(LabelControllerProbe::settingsFile(controller_).generic_string(),
            (root_ / "Pellora").generic_string() + "/preferences.json");
}

// The text on screen and the text in the log can differ. A PrintProblem carries wording meant for
// the user and is shown as it is; for another exception the caller's fallback is shown, while the
// log still gets the exception's own text, here "socket closed".
TEST_F(Controller, ErrorShowsAPrintProblemsTextOrTheFallbackAndLogs) {
  testing::internal::CaptureStderr();
  LabelControllerProbe::error(
      controller_, std::make_exception_ptr(PrintProblem("Turn the printer on.")), "Fallback.");
  EXPECT_EQ(controller_.errorText(), "Turn the printer on.");
  LabelControllerProbe::error(controller_,
                              std::make_exception_ptr(std::runtime_error("socket closed")),
                              "Cannot open these files. Try a PDF, PNG or JPEG.");
  EXPECT_EQ(controller_.errorText(), "Cannot open these files. Try a PDF, PNG or JPEG.");
  // Fetching the text also ends the capture, so it has to follow both error calls.
  const std::string log = testing::internal::GetCapturedStderr();
  EXPECT_NE(log.find("Pellora: Turn the printer on.\n"), std::string::npos) << log;
  EXPECT_NE(log.find("Pellora: socket closed\n"), std::string::npos) << log;
  EXPECT_EQ(announcements_, 0) << "_error leaves the announcement to its caller";

  // Unlike the error helper, clearError announces by itself, which takes the count from 0 to 1.
  controller_.clearError();
  EXPECT_FALSE(controller_.errorText());
  EXPECT_EQ(announcements_, 1);
}

// A missing file is the normal first start and not a fault: the defaults stay, no message appears
// and no listener is called.
TEST_F(Controller, NoSettingsFileChangesNothingAndAnnouncesNothing) {
  loop_.run(controller_.initialize());
  EXPECT_EQ(controller_.settings(), PrintSettings());
  EXPECT_FALSE(controller_.statusText());
  EXPECT_EQ(announcements_, 0);
  EXPECT_FALSE(fs::exists(root_)) << "loading never creates anything";
}

// Values that are out of range or of the wrong type are repaired here without a message. Density
// 12.7 is cut to 12, not rounded to 13; speed 9 is brought down to 6; trim holds a string instead
// of a boolean and stays true. The second device has a number for a name and is left out, while
// the first one is kept.
TEST_F(Controller, LoadsSettingsAndDevicesAndAnnounces) {
  writeSettings(
      "{\"profile\":\"phomemo-d520bt\",\"size\":\"4 \xC3\x97 6 in\",\"density\":12.7,"
      "\"speed\":9,\"trim\":\"no\",\"dither\":true,"
      "\"devices\":{\"phomemo-d520bt\":{\"id\":\"AA\",\"name\":\"D520-BT\"},"
      "\"phomemo-pm241bt\":{\"id\":\"A\",\"name\":5}}}");
  const std::string before = fileContent();
  loop_.run(controller_.initialize());
  const PrintSettings& s = controller_.settings();
  EXPECT_EQ(s.profile(), PrinterProfile::phomemo520);
  EXPECT_EQ(s.size(), LabelSize::in4x6);
  EXPECT_EQ(s.density(), 12);
  EXPECT_EQ(s.speed(), 6);
  EXPECT_TRUE(s.trim());
  EXPECT_TRUE(s.dither());
  // Must hold before the next line, which dereferences the result of find.
  ASSERT_EQ(controller_.devices().size(), 1u);
  EXPECT_EQ(*controller_.devices().find("phomemo-d520bt"), (PrinterDevice{"AA", "D520-BT"}));
  EXPECT_FALSE(controller_.statusText());
  EXPECT_EQ(announcements_, 1);
  EXPECT_EQ(fileContent(), before) << "the loader never writes";
}

TEST_F(Controller, FilesThatCannotBeLoadedShowTheLoadMessageAndKeepTheFile) {
  struct Case {
    const char* what;
    std::string text;
  };
  // The binary case passes its length of 10 because the text ends in two zero bytes, which a plain
  // C string would lose. The nested case would exhaust the stack of a parser that recurses without
  // a limit. The last case is well-formed JSON and 8 bytes over the limit, so only its size can
  // get it refused.
  const std::vector<Case> cases = {
      {"array at the top", "[]"},
      {"binary", std::string("\x89PNG\r\n\x1a\n\x00\x00", 10)},
      {"truncated", "{\"profile\":\"phomemo-d5"},
      {"deeply nested", std::string(100000, '[')},
      {"density not a number", "{\"density\":\"8\"}"},
      {"larger than any settings file",
       "{\"x\":\"" + std::string(LabelController::kMaxSettingsFileBytes, 'x') + "\"}"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // A fresh controller for each case starts from the defaults with no status text, so a result
    // cannot come from the case before.
    LabelController controller(loop_, folder_, picker_, bluetooth_.lowEnergy());
    int announced = 0;
    const Subscription counting = controller.addListener([&] { ++announced; });
    writeSettings(c.text);
    // Captured only to keep the expected log lines out of the test output; the text is dropped.
    testing::internal::CaptureStderr();
    loop_.run(controller.initialize());
    testing::internal::GetCapturedStderr();
    EXPECT_EQ(controller.statusText(), std::string(kSettingsNotLoaded));
    EXPECT_EQ(controller.settings(), PrintSettings());
    EXPECT_EQ(announced, 1);
    EXPECT_EQ(fileContent(), c.text);
  }
}

// Loading is not all or nothing. The devices entry is a string instead of an object, which brings
// up the load message, but the profile and density already read remain in effect.
TEST_F(Controller, SettingsReadBeforeAFaultStayApplied) {
  writeSettings("{\"profile\":\"phomemo-pm241bt\",\"density\":3,\"devices\":\"none\"}");
  DeviceMap none;
  loop_.run(controller_.initialize());
  EXPECT_EQ(controller_.settings().profile(), PrinterProfile::phomemo241);
  EXPECT_EQ(controller_.settings().density(), 3);
  EXPECT_EQ(controller_.statusText(), std::string(kSettingsNotLoaded));
  EXPECT_EQ(announcements_, 1);
}

TEST_F(Controller, AFolderThePlatformCannotNameFailsLoadAndSave) {
  folder_.broken = true;
  testing::internal::CaptureStderr();
  loop_.run(controller_.initialize());
  EXPECT_EQ(controller_.statusText(), std::string(kSettingsNotLoaded));
  // The same broken folder now fails the save, whose message replaces the one left by the load.
  loop_.run(LabelControllerProbe::save(controller_));
  testing::internal::GetCapturedStderr();
  EXPECT_EQ(controller_.statusText(), std::string(kSettingsNotSaved));
}

TEST_F(Controller, SaveWritesTheExactFileAndLoadReadsItBack) {
  loop_.run(LabelControllerProbe::save(controller_));
  // Pins the file byte for byte: key order, no white space, and the multiplication sign as UTF-8
  // bytes.
  EXPECT_EQ(fileContent(),
            "{\"profile\":\"munbyn-itpp130b\",\"size\":\"100 \xC3\x97 150 mm\",\"density\":8,"
            "\"speed\":4,\"trim\":true,\"dither\":false,\"devices\":{}}");
  EXPECT_EQ(announcements_, 0) << "_save leaves the announcement to its caller";

  // A file with settings and devices, as another session of the program left it.
  writeSettings(
      "{\"profile\":\"phomemo-pm241bt\",\"size\":\"50 \xC3\x97 30 mm\",\"density\":15,"
      "\"speed\":1,\"trim\":false,\"dither\":true,\"devices\":{"
      "\"phomemo-pm241bt\":{\"id\":\"X\",\"name\":\"PM-241-BT\"},"
      "\"munbyn-itpp130b\":{\"id\":\"Y\",\"name\":\"ITPP130B\"}}}");
  const std::string written = fileContent();
  loop_.run(controller_.initialize());
  // Removing the file proves that the text compared next comes from the save and not from the
  // setup above. The devices must also return in the order they were read, which is not
  // alphabetical here.
  fs::remove(file());
  loop_.run(LabelControllerProbe::save(controller_));
  EXPECT_EQ(fileContent(), written);

  LabelController reloaded(loop_, folder_, picker_, bluetooth_.lowEnergy());
  loop_.run(reloaded.initialize());
  EXPECT_EQ(reloaded.settings(), controller_.settings());
  EXPECT_EQ(reloaded.devices(), controller_.devices());
}

// The write itself is made to fail through a file size limit. Without ignoring SIGXFSZ first,
// going over the limit would end the test process instead of making the write return an error.
TEST_F(Controller, AFailedSaveKeepsTheOldFileAndShowsTheSaveMessage) {
  writeSettings("{\"density\":5}");
  loop_.run(controller_.initialize());
  ASSERT_EQ(controller_.settings().density(), 5);

  // Files may not grow past 8 bytes for the moment: even root cannot write the new file.
  ::signal(SIGXFSZ, SIG_IGN);
  rlimit saved{};
  ::getrlimit(RLIMIT_FSIZE, &saved);
  rlimit small = saved;
  // Only the soft limit is lowered. The hard limit stays as it was, so the process may raise the
  // soft one again afterwards.
  small.rlim_cur = 8;
  ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &small), 0);
  // (The log line cannot be captured here: a capture file is subject to the same limit.)
  loop_.run(LabelControllerProbe::save(controller_));
  ::setrlimit(RLIMIT_FSIZE, &saved);

  // The checks wait until the limit is restored, since it applies to every file this process
  // writes, including redirected test output.
  EXPECT_EQ(controller_.statusText(), std::string(kSettingsNotSaved));
  EXPECT_EQ(fileContent(), "{\"density\":5}");
  EXPECT_EQ(controller_.settings().density(), 5) << "the settings stay in effect";
  // Counts the entries in the settings folder: the old file must be the only one.
  EXPECT_EQ(std::distance(fs::directory_iterator(file().parent_path()), fs::directory_iterator{}),
            1)
      << "no temporary file is left behind";
}

TEST_F(Controller, AFolderInTheWayFailsTheSave) {
  fs::create_directories(root_);
  // The temporary stream closes at the end of the statement, so the file exists on disk before the
  // save runs.
  std::ofstream(root_ / "Pellora") << "a file where the folder should be";
  testing::internal::CaptureStderr();
  loop_.run(LabelControllerProbe::save(controller_));
  const std::string log = testing::internal::GetCapturedStderr();
  EXPECT_EQ(controller_.statusText(), std::string(kSettingsNotSaved));
  // Searching backwards from position 0 can only match at the start, so this requires the log to
  // begin with the folder message.
  EXPECT_EQ(log.rfind("Pellora: cannot create the folder", 0), 0u) << log;
}

}  // namespace
}  // namespace pellora
