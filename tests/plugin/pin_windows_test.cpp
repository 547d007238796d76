// The plug-in's windows on the offscreen platform, driven with QtTest as a user would: the PIN
// entry and confirmation windows, one at a time, and the device picker of systems without one,
// each in a pairing through the channels.
#include <gtest/gtest.h>

#include <QApplication>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QTest>
#include <chrono>
#include <sstream>

#include "plugin/device_picker_window.h"
#include "plugin/pin_pair_dialog.h"
#include "tests/plugin/plugin_fixture.h"
#include "tests/support/qt_application.h"

namespace kelvaro::testing {
namespace {

using namespace std::chrono_literals;
using os::PairingAsk;

// Must stay the same address as kPrinterId, which is its text form.
constexpr os::BluetoothAddress kPrinter = 0xDC0D30000001;
const std::string kPrinterId = "DC:0D:30:00:00:01";

// Qt keeps deferred deletions until control returns to its event loop. Sending them here, with
// nullptr for all receivers, destroys the closed windows at once.
void DeleteClosedWindows() {
  QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
}

class Windows : public PluginFixture {
 protected:
  // Widgets need a QApplication before the first of them is made, so it is set up once ahead of
  // the suite's tests; OwnPicker inherits this.
  static void SetUpTestSuite() { pellora::test_support::useQtApplication<QApplication>(); }
  // A failed assertion can leave a window open. As OpenWindow is shared by all dialogs, the
  // leftover would make the next test's question be turned away, so it is closed here.
  ~Windows() override {
    if (QWidget* open = PinPairDialog::OpenWindow()) open->close();
    DeleteClosedWindows();
  }

  static QWidget* window() { return PinPairDialog::OpenWindow(); }
  // Found by object name. The confirmation window gives the same name to a QLabel, so this finds
  // nothing there. Both helpers use window() unchecked: assert that it is open first.
  static QLineEdit* edit() { return window()->findChild<QLineEdit*>("pin"); }
  static QPushButton* ok() { return window()->findChild<QPushButton*>(); }
};

TEST_F(Windows, ThePinWindowTakesDigitsOnlyAndAtMost15OfThem) {
  PinPairDialog dialog(log);
  std::optional<std::string> answer;
  dialog.GetPin([&](std::string pin) { answer = pin; });
  ASSERT_NE(window(), nullptr);
  EXPECT_EQ(window()->windowTitle(), "PIN");
  EXPECT_EQ(window()->size(), QSize(450, 260));
  EXPECT_EQ(window()->pos(), QPoint(150, 150));
  EXPECT_TRUE(window()->windowFlags().testFlag(Qt::WindowStaysOnTopHint));
  ASSERT_NE(edit(), nullptr);
  EXPECT_EQ(edit()->geometry(), QRect(50, 40, 320, 40));
  EXPECT_EQ(edit()->font().pixelSize(), 36);
  EXPECT_EQ(edit()->font().family(), "Liberation Sans");
  EXPECT_EQ(ok()->text(), "OK");
  EXPECT_EQ(ok()->geometry(), QRect(50, 100, 320, 40));

  // The letters, the dash and the space are dropped, which leaves 12345.
  QTest::keyClicks(edit(), "12ab3-4 5");
  EXPECT_EQ(edit()->text(), "12345");
  // Five digits are in and fourteen more are typed. Ten of them fit, up to 15 in all, and the
  // final 6789 is ignored.
  QTest::keyClicks(edit(), "67890123456789");
  EXPECT_EQ(edit()->text(), "123456789012345");
  EXPECT_FALSE(answer);
  QTest::mouseClick(ok(), Qt::LeftButton);
  EXPECT_EQ(answer, "123456789012345");
  // The window no longer counts as open right after the click, before its deletion has run.
  EXPECT_EQ(window(), nullptr);
  EXPECT_TRUE(log.str().empty());
}

TEST_F(Windows, ClosingThePinWindowAnswersAnEmptyPin) {
  PinPairDialog dialog(log);
  std::optional<std::string> answer;
  dialog.GetPin([&](std::string pin) { answer = pin; });
  QTest::keyClicks(edit(), "1234");
  // Closing discards the 1234 already typed and still answers, with an empty PIN, so whoever asked
  // is not left waiting.
  window()->close();
  EXPECT_EQ(answer, "");
}

TEST_F(Windows, TheConfirmationWindowShowsThePinAndAnswersOkOrClosed) {
  PinPairDialog dialog(log);
  // One dialog object serves both rounds, so the first question must be fully over before the
  // second can open a window.
  for (const bool pressOk : {true, false}) {
    std::optional<bool> answer;
    dialog.ConfirmPin("482913", [&](bool accepted) { answer = accepted; });
    ASSERT_NE(window(), nullptr);
    const auto* shown = window()->findChild<QLabel*>("pin");
    ASSERT_NE(shown, nullptr);
    EXPECT_EQ(shown->text(), "482913");
    EXPECT_EQ(shown->geometry(), QRect(50, 20, 320, 40));
    if (pressOk) {
      QTest::mouseClick(ok(), Qt::LeftButton);
    } else {
      window()->close();
    }
    // answer is an optional: if the callback were never called it would be empty, which equals
    // neither true nor false, and both rounds would fail.
    EXPECT_EQ(answer, pressOk);
    DeleteClosedWindows();
  }
}

TEST_F(Windows, ASecondQuestionWhileOneIsOpenGetsNoWindow) {
  PinPairDialog dialog(log);
  std::optional<std::string> first;
  dialog.GetPin([&](std::string pin) { first = pin; });
  QWidget* open = window();
  std::optional<std::string> second;
  std::optional<bool> confirmed;
  // Both later questions are answered before their calls return, with an empty PIN and a refusal,
  // the same answers that closing a window gives.
  dialog.GetPin([&](std::string pin) { second = pin; });
  dialog.ConfirmPin("1234", [&](bool accepted) { confirmed = accepted; });
  EXPECT_EQ(second, "");
  EXPECT_EQ(confirmed, false);
  EXPECT_EQ(window(), open);
  EXPECT_FALSE(first);
  // One line for each question turned away.
  EXPECT_EQ(log.str(),
            "PinPairDialog: Failed to register window class\n"
            "PinPairDialog: Failed to register window class\n");
  // The first question still has its own callback: closing its window answers it, so the two
  // refused ones did not take its place.
  open->close();
  EXPECT_EQ(first, "");
}

TEST_F(Windows, APinRequestIsAnsweredWithWhatTheUserTypes) {
  bluetooth->AddDevice(
      kPrinter,
      {.name = "PM-241-BT", .paired = false, .asks = PairingAsk::providePin, .pin = "7356"});
  // Started and not run to its end, because the pairing waits for the window and the test itself
  // has to type into it.
  const auto pending = start(loop, accessories.pair(kPrinterId));
  loop.runUntilIdle();
  ASSERT_NE(window(), nullptr);
  // The UI thread is not blocked while the window waits: other calls are served.
  EXPECT_TRUE(loop.run(accessories.getPairedDevices()).empty());
  QTest::keyClicks(edit(), "7356");
  QTest::mouseClick(ok(), Qt::LeftButton);
  loop.runUntilIdle();
  ASSERT_TRUE(pending->done);
  EXPECT_EQ(pending->value, std::optional<bool>(true));
  EXPECT_EQ(log.str().find("7356"), std::string::npos);
}

TEST_F(Windows, ClosingTheConfirmationLeavesTheRequestUnanswered) {
  bluetooth->AddDevice(
      kPrinter,
      {.name = "PM-241-BT", .paired = false, .asks = PairingAsk::displayPin, .pin = "112233"});
  const auto pending = start(loop, accessories.pair(kPrinterId));
  loop.runUntilIdle();
  ASSERT_NE(window(), nullptr);
  // The request stays open as long as the window does.
  loop.advance(60s);
  // A full minute of loop time has passed and the pairing has not given up by itself.
  EXPECT_FALSE(pending->done);
  window()->close();
  loop.runUntilIdle();
  ASSERT_TRUE(pending->done);
  // Closing counts as a refusal: the pairing ends with false and not with a failure.
  EXPECT_EQ(pending->value, std::optional<bool>(false));
  EXPECT_TRUE(logged("PairLog: Pair Rejected by User"));
}

class OwnPicker : public Windows {
 protected:
  // Without a system picker the plug-in shows its own window, which is what these tests drive.
  OwnPicker() { bluetooth->SetSystemPicker(false); }

  // A closed window can remain among the top-level widgets until its deletion runs, so only a
  // visible one counts. Gives null when no picker is open.
  static DevicePickerWindow* picker() {
    for (QWidget* widget : QApplication::topLevelWidgets()) {
      if (auto* found = dynamic_cast<DevicePickerWindow*>(widget); found && found->isVisible()) {
        return found;
      }
    }
    return nullptr;
  }
};

TEST_F(OwnPicker, ListsUnpairedClassicDevicesAsTheyAreFoundAndPairsTheChosenOne) {
  bluetooth->AddDevice(
      kPrinter,
      {.name = "PM-241-BT", .paired = false, .asks = PairingAsk::providePin, .pin = "0000"});
  // Neither this device, paired by default, nor the low energy one after it may be listed, so the
  // count below is 1.
  bluetooth->AddDevice(0xDC0D30000002, {.name = "D520-BT"});
  bluetooth->AddDevice(0xDC0D30000003, {.name = "Buds", .paired = false, .low_energy = true});
  const auto pending = start(loop, accessories.showBluetoothAccessoryPicker({}));
  loop.runUntilIdle();
  ASSERT_NE(picker(), nullptr);
  ASSERT_EQ(picker()->List()->count(), 1);
  EXPECT_EQ(picker()->List()->item(0)->text(), "PM-241-BT  ·  DC:0D:30:00:00:01");
  // A device that comes into range later is listed too.
  bluetooth->AddDevice(0xDC0D30000004, {.name = "", .paired = false});
  loop.runUntilIdle();
  ASSERT_EQ(picker()->List()->count(), 2);
  EXPECT_EQ(picker()->List()->item(1)->text(), "Unnamed device  ·  DC:0D:30:00:00:04");
  // Two devices are listed but no row is chosen yet, so there is nothing to pair.
  EXPECT_FALSE(picker()->PairButton()->isEnabled());

  picker()->List()->setCurrentRow(0);
  QTest::mouseClick(picker()->PairButton(), Qt::LeftButton);
  // Lets the choice lead on to the pairing, whose PIN question opens the second window.
  loop.runUntilIdle();
  ASSERT_NE(window(), nullptr);
  QTest::keyClicks(edit(), "0000");
  QTest::mouseClick(ok(), Qt::LeftButton);
  loop.runUntilIdle();
  ASSERT_TRUE(pending->done);
  // An empty code means that the call ended without a failure.
  EXPECT_EQ(pending->code(), "");
  EXPECT_TRUE(bluetooth->Device(kPrinter).paired);
  EXPECT_TRUE(logged("Selected device DC:0D:30:00:00:01 Pairing.."));
  // The search for devices must end with the picker; a watcher left behind would go on reporting
  // devices to a closed window.
  EXPECT_EQ(bluetooth->LiveWatchers(), 0);
}

TEST_F(OwnPicker, CancelAnswersNoDeviceSelected) {
  bluetooth->AddDevice(kPrinter, {.name = "PM-241-BT", .paired = false});
  const auto pending = start(loop, accessories.showBluetoothAccessoryPicker({}));
  loop.runUntilIdle();
  ASSERT_NE(picker(), nullptr);
  QTest::mouseClick(picker()->CancelButton(), Qt::LeftButton);
  loop.runUntilIdle();
  ASSERT_TRUE(pending->done);
  // The same code as when the system's own picker is dismissed, so callers need not know which
  // picker was shown.
  EXPECT_EQ(pending->code(), "No device selected");
  EXPECT_EQ(bluetooth->LiveWatchers(), 0);
}

}  // namespace
}  // namespace kelvaro::testing
