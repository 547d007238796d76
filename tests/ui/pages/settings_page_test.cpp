// The Settings page on the real controller, and its toggle and quality slider.
#include "app/ui/pages/settings_page.h"

#include <QMouseEvent>
#include <QStyle>
#include <QStyleOptionSlider>

#include "async/spawn.h"
#include "tests/ui/pages/page_fixture.h"

namespace pellora {
namespace {

using namespace std::chrono_literals;
using ui::QualitySlider;
using ui::SettingsPage;

// Mouse input on a slider, sent as the platform would: press on the handle, moves with the
// button held, release.
class SliderHand {
 public:
  explicit SliderHand(QSlider* slider) : slider_(slider) {}

  // Asks the style where the centre of the handle would be at `value`, without moving the slider.
  // The answer depends on the slider's present size and range, so the slider must have its final
  // size first.
  QPoint positionOf(int value) const {
    QStyleOptionSlider option;
    option.initFrom(slider_);
    option.orientation = slider_->orientation();
    option.minimum = slider_->minimum();
    option.maximum = slider_->maximum();
    option.sliderPosition = value;
    option.sliderValue = value;
    return slider_->style()
        ->subControlRect(QStyle::CC_Slider, &option, QStyle::SC_SliderHandle, slider_)
        .center();
  }
  // Starts on the handle at the slider's current value, so the press alone changes nothing. It
  // comes before the moves and the release of a drag.
  void press() { send(QEvent::MouseButtonPress, positionOf(slider_->value()), Qt::LeftButton); }
  // A move has no button that caused it, hence NoButton; the button held down is reported
  // separately by `send`.
  void moveTo(int value) { send(QEvent::MouseMove, positionOf(value), Qt::NoButton); }
  // Takes a raw x, which may lie outside the slider, to drag past its ends.
  void moveToX(int x) { send(QEvent::MouseMove, QPoint(x, slider_->height() / 2), Qt::NoButton); }
  // Lets go where the last event was, so the release itself adds no movement.
  void release() { send(QEvent::MouseButtonRelease, last_, Qt::LeftButton); }

 private:
  void send(QEvent::Type type, QPoint at, Qt::MouseButton button) {
    last_ = at;
    // Qt reports the buttons as they are after the event: a press already includes the left
    // button, a release no longer does.
    const Qt::MouseButtons held =
        type == QEvent::MouseButtonRelease ? Qt::NoButton : Qt::LeftButton;
    QMouseEvent event(type, at, slider_->mapToGlobal(at), button, held, Qt::NoModifier);
    // Delivered before the call returns, so a test can check the drag value straight after a move.
    QApplication::sendEvent(slider_, &event);
  }

  QSlider* slider_;
  QPoint last_;
};

class SettingsPageTest : public PageTest {
 protected:
  // Makes the page on the first call and returns the same one afterwards. A test can therefore
  // change the settings or the window's size first, and a bare page() marks the moment the page
  // comes into being.
  SettingsPage* page() {
    if (page_ == nullptr) {
      page_ = place(new SettingsPage(controller_, loop_, [this] { ++testLabelsAdded_; }));
    }
    return page_;
  }

  SettingsPage* page_ = nullptr;
  int testLabelsAdded_ = 0;
};

TEST_F(SettingsPageTest, ShowsTheStoredSettings) {
  // Darkness 3, speed 2, trim off and dither on all differ from the 8, 4, on and off that the
  // other tests start from, so a page showing only those starting values would fail.
  useSettings({.size = LabelSize::in4x6, .density = 3, .speed = 2, .trim = false, .dither = true});
  page();
  EXPECT_EQ(page()->sizeList()->count(), 4);
  EXPECT_EQ(page()->sizeList()->currentText(), "4 \u00D7 6 in");
  EXPECT_FALSE(page()->cropToggle()->value());
  EXPECT_EQ(page()->cropToggle()->stateLabel()->text(), "Off");
  EXPECT_TRUE(page()->photoToggle()->value());
  EXPECT_EQ(page()->photoToggle()->stateLabel()->text(), "On");
  EXPECT_EQ(page()->darknessSlider()->control()->value(), 3);
  EXPECT_EQ(page()->darknessCard()->subtitle(),
            "3 of 15 \u00B7 print a test label after changing it");
  EXPECT_EQ(page()->speedCard()->subtitle(), "2 of 6 \u00B7 slower prints sharper");
}

TEST_F(SettingsPageTest, EachControlChangesOneSetting) {
  page();
  page()->sizeList()->setCurrentIndex(3);
  // Setting the index from code does not emit `activated`, which Qt keeps for a choice by the
  // user, so the test emits it itself.
  emit page()->sizeList()->activated(3);
  // Each change makes the controller busy, and the controls are disabled meanwhile. Without
  // settling, the next click or key would meet a disabled control.
  settle();
  EXPECT_EQ(controller_.settings().size(), LabelSize::mm50x30);

  QTest::mouseClick(page()->cropToggle()->control(), Qt::LeftButton);
  settle();
  EXPECT_FALSE(controller_.settings().trim());
  EXPECT_EQ(page()->cropToggle()->stateLabel()->text(), "Off");

  page()->photoToggle()->control()->setFocus();
  QTest::keyClick(page()->photoToggle()->control(), Qt::Key_Space);
  settle();
  EXPECT_TRUE(controller_.settings().dither());

  // The keyboard changes a slider a step at a time, each step stored.
  page()->speedSlider()->control()->setFocus();
  // One step down from the starting speed of 4.
  QTest::keyClick(page()->speedSlider()->control(), Qt::Key_Left);
  settle();
  EXPECT_EQ(controller_.settings().speed(), 3);
  EXPECT_EQ(page()->speedCard()->subtitle(), "3 of 6 \u00B7 slower prints sharper");

  // Compares the whole settings object with the defaults plus the four changes made above, so a
  // control that also touched the darkness, for instance, would be noticed.
  const PrintSettings expected = PrintSettings().copyWith(
      {.size = LabelSize::mm50x30, .speed = 3, .trim = false, .dither = true});
  EXPECT_EQ(controller_.settings(), expected) << "nothing else changed";
}

TEST_F(SettingsPageTest, DraggingDarknessChangesTheSubtitleOnlyOnRelease) {
  page();
  QualitySlider* slider = page()->darknessSlider();
  ASSERT_EQ(controller_.settings().density(), 8);
  // Each updateSettings turns the controller busy once.
  int updates = 0;
  bool wasBusy = false;
  const Subscription counting = controller_.addListener([&] {
    // The listener may be called several times within one busy period; only the change from idle
    // to busy counts as an update.
    if (controller_.busy() && !wasBusy) ++updates;
    wasBusy = controller_.busy();
  });
  SliderHand hand(slider->control());
  hand.press();
  // The slider's own label follows the drag, while the card's subtitle keeps showing the stored
  // value of 8.
  for (int value : {9, 10, 11, 12}) {
    hand.moveTo(value);
    EXPECT_EQ(slider->dragValue(), value);
    EXPECT_TRUE(slider->valueLabel()->isVisible());
    EXPECT_EQ(slider->valueLabel()->text(), QString::number(value));
    EXPECT_EQ(page()->darknessCard()->subtitle(),
              "8 of 15 \u00B7 print a test label after changing it");
  }
  EXPECT_EQ(updates, 0) << "nothing stored during the drag";
  hand.release();
  // The drag ends with the release itself, before the loop has run; the stored value and the
  // subtitle follow only after settling.
  EXPECT_FALSE(slider->dragValue().has_value());
  EXPECT_FALSE(slider->valueLabel()->isVisible());
  settle();
  EXPECT_EQ(controller_.settings().density(), 12);
  EXPECT_EQ(updates, 1);
  EXPECT_EQ(page()->darknessCard()->subtitle(),
            "12 of 15 \u00B7 print a test label after changing it");
}

TEST_F(SettingsPageTest, TheSpeedSliderStaysWithinOneToSixOnWholeNumbers) {
  page();
  QSlider* control = page()->speedSlider()->control();
  EXPECT_EQ(control->minimum(), 1);
  EXPECT_EQ(control->maximum(), 6);
  EXPECT_EQ(control->singleStep(), 1);
  EXPECT_EQ(control->width(), 220);
  SliderHand hand(control);
  hand.press();
  // With a width of 220 this is x = 420, well past the right end, and the value stops at 6.
  hand.moveToX(control->width() + 200);
  EXPECT_EQ(page()->speedSlider()->dragValue(), 6);
  hand.release();
  settle();
  EXPECT_EQ(controller_.settings().speed(), 6);
  // The second drag starts from the handle at 6, which needs the first value stored and the
  // control enabled again.
  hand.press();
  hand.moveToX(-200);
  EXPECT_EQ(page()->speedSlider()->dragValue(), 1);
  hand.release();
  settle();
  EXPECT_EQ(controller_.settings().speed(), 1);
}

TEST_F(SettingsPageTest, TheWheelScrollsThePageAndChangesNoSetting) {
  // A low window, set before the page is made, leaves the page something to scroll.
  window_.resize(1000, 400);
  page();
  const PrintSettings before = controller_.settings();
  const int notified = announcements_;
  struct Case {
    const char* name;
    QWidget* control;
  };
  for (const Case& c :
       {Case{"size", page()->sizeList()}, Case{"darkness", page()->darknessSlider()->control()},
        Case{"speed", page()->speedSlider()->control()}}) {
    SCOPED_TRACE(c.name);
    // The wheel is turned over the control, so the control is scrolled into view first. The
    // position is read only afterwards, because this step may itself scroll the page.
    page()->findChild<QScrollArea*>()->ensureWidgetVisible(c.control);
    settle();
    const int at = scrolled(page());
    wheelOver(c.control);
    EXPECT_EQ(controller_.settings(), before);
    EXPECT_EQ(announcements_, notified);
    // A page already at its end cannot scroll further, so only the unchanged settings are checked
    // there.
    if (at < page()->findChild<QScrollArea*>()->verticalScrollBar()->maximum()) {
      EXPECT_GT(scrolled(page()), at) << "the page scrolled instead";
    }
  }
  // The settings alone would not reveal a slider that moved without storing, so its own value is
  // checked too.
  EXPECT_EQ(page()->darknessSlider()->control()->value(), 8);
}

TEST_F(SettingsPageTest, APressOnTheTrackMovesTheThumbThereAndStoresOnRelease) {
  page();
  QSlider* control = page()->darknessSlider()->control();
  SliderHand hand(control);
  // Two pixels beyond the handle's centre at 15, which is still the maximum. The events are built
  // by hand because SliderHand presses on the handle where it stands, at 8, and this press must
  // land on the bare track.
  const QPoint nearEnd = hand.positionOf(15) + QPoint(2, 0);
  QMouseEvent press(QEvent::MouseButtonPress, nearEnd, control->mapToGlobal(nearEnd),
                    Qt::LeftButton, Qt::LeftButton, Qt::NoModifier);
  QApplication::sendEvent(control, &press);
  settle();
  EXPECT_EQ(controller_.settings().density(), 8) << "nothing stored while the button is down";
  EXPECT_EQ(page()->darknessSlider()->dragValue(), 15);
  QMouseEvent release(QEvent::MouseButtonRelease, nearEnd, control->mapToGlobal(nearEnd),
                      Qt::LeftButton, Qt::NoButton, Qt::NoModifier);
  QApplication::sendEvent(control, &release);
  settle();
  EXPECT_EQ(controller_.settings().density(), 15);
  EXPECT_EQ(page()->darknessCard()->subtitle(),
            "15 of 15 \u00B7 print a test label after changing it");
}

TEST_F(SettingsPageTest, ChoosingTheShownSizeStoresItAgain) {
  page();
  findOnePrinter();
  emit page()->sizeList()->activated(page()->sizeList()->currentIndex());
  settle();
  // The size is the same as before, so the settings cannot show that anything was stored. The
  // emptied list of found printers does: storing settings clears it.
  EXPECT_TRUE(controller_.found().empty());
}

TEST_F(SettingsPageTest, EveryControlIsDisabledDuringAnImport) {
  page();
  const fs::path picture = writePicture("one.png", 50);
  // The picker's answer has to be queued before the import asks for it.
  picker_.answers.push_back({{"one.png", fs::file_size(picture), picture}});
  // Starts the import and returns while it is still pending, so the disabled state can be checked
  // before settle() lets it finish.
  spawn(loop_, controller_.importFiles());
  ASSERT_TRUE(controller_.busy());
  EXPECT_FALSE(page()->sizeList()->isEnabled());
  EXPECT_FALSE(page()->cropToggle()->control()->isEnabled());
  EXPECT_FALSE(page()->photoToggle()->control()->isEnabled());
  EXPECT_FALSE(page()->darknessSlider()->control()->isEnabled());
  EXPECT_FALSE(page()->speedSlider()->control()->isEnabled());
  EXPECT_FALSE(page()->testLabelButton()->isEnabled());
  settle();
  ASSERT_FALSE(controller_.busy());
  EXPECT_TRUE(page()->sizeList()->isEnabled());
  EXPECT_TRUE(page()->cropToggle()->control()->isEnabled());
  EXPECT_TRUE(page()->darknessSlider()->control()->isEnabled());
  EXPECT_TRUE(page()->testLabelButton()->isEnabled());
}

TEST_F(SettingsPageTest, ADragBegunBeforeTheControllerTurnedBusyCanFinish) {
  page();
  QualitySlider* slider = page()->darknessSlider();
  SliderHand hand(slider->control());
  hand.press();
  hand.moveTo(11);
  // Turns the controller busy while the mouse button is still down on the slider.
  spawn(loop_, controller_.addTestLabel());
  ASSERT_TRUE(controller_.busy());
  EXPECT_TRUE(slider->control()->isEnabled()) << "the drag goes on";
  hand.moveTo(13);
  EXPECT_EQ(slider->dragValue(), 13);
  hand.release();
  EXPECT_FALSE(slider->control()->isEnabled()) << "busy: nobody to tell";
  settle();
  // The drag went from 8 through 11 to 13, but it ended while the controller was busy, so 13 is
  // dropped and the slider goes back to the stored 8.
  EXPECT_EQ(controller_.settings().density(), 8);
  EXPECT_EQ(slider->control()->value(), 8);
  EXPECT_TRUE(slider->control()->isEnabled());
}

TEST_F(SettingsPageTest, TheKeyboardFocusStaysOnAControlThroughTheUpdateItStarts) {
  page();
  window_.activateWindow();
  // A widget has the keyboard focus only in the active window, so without this the hasFocus()
  // checks would fail.
  QApplication::setActiveWindow(&window_);
  ui::ToggleSwitch* crop = page()->cropToggle()->control();
  crop->setFocus();
  ASSERT_TRUE(crop->hasFocus());
  // Records whether the switch was disabled at some point during the update. Qt takes the focus
  // from a widget that is disabled, so the focus check below means something only if that
  // happened.
  bool disabledOnTheWay = false;
  const Subscription watching = controller_.addListener(
      [&] { disabledOnTheWay |= controller_.busy() && !crop->isEnabled(); });
  QTest::keyClick(crop, Qt::Key_Space);
  settle();
  EXPECT_TRUE(disabledOnTheWay);
  EXPECT_FALSE(controller_.settings().trim());
  EXPECT_TRUE(crop->hasFocus());

  QSlider* speed = page()->speedSlider()->control();
  speed->setFocus();
  QTest::keyClick(speed, Qt::Key_Right);
  settle();
  EXPECT_EQ(controller_.settings().speed(), 5);
  EXPECT_TRUE(speed->hasFocus());
  // A second key without setting the focus again: the speed goes from 4 to 5 and now to 6.
  QTest::keyClick(speed, Qt::Key_Right);
  settle();
  EXPECT_EQ(controller_.settings().speed(), 6);
}

TEST_F(SettingsPageTest, PreparingATestLabelShowsThePrintPageAtOnce) {
  page();
  QTest::mouseClick(page()->testLabelButton(), Qt::LeftButton);
  // Checked without settling: the callback runs within the click, before the label is ready.
  EXPECT_EQ(testLabelsAdded_, 1);
  EXPECT_TRUE(controller_.busy()) << "still preparing";
  settle();
  EXPECT_EQ(controller_.pages().size(), 1u);
}

// The page's own controls, without a page.
class Controls : public testing::Test {
 protected:
  // These tests build widgets without the page fixture, and Qt needs the application object to
  // exist before the first widget.
  static void SetUpTestSuite() { ensureApplication(); }
};

TEST_F(Controls, QualitySliderCallsOncePerDragAndDisabledWithoutACallback) {
  QualitySlider slider(15);
  slider.setValue(8);
  EXPECT_FALSE(slider.control()->isEnabled());
  std::vector<int> calls;
  slider.setOnChanged([&](int value) { calls.push_back(value); });
  EXPECT_TRUE(slider.control()->isEnabled());
  // The slider is sized and shown before SliderHand works out positions, since they depend on its
  // width.
  slider.resize(260, 60);
  slider.show();
  SliderHand hand(slider.control());
  hand.press();
  hand.moveTo(10);
  hand.moveTo(12);
  hand.release();
  // Two moves, to 10 and 12, give a single call, made at the release with the last value.
  EXPECT_EQ(calls, std::vector<int>{12});
  EXPECT_EQ(slider.value(), 8) << "the owner's value until the owner stores the new one";
  // Plays the owner's part: the new value counts as the slider's own only once it is handed back.
  slider.setValue(12);
  EXPECT_EQ(slider.control()->value(), 12);
}

TEST_F(Controls, ToggleCallsWithTheNewValueAndIsDisabledWithoutACallback) {
  ui::Toggle toggle;
  toggle.setValue(true);
  EXPECT_EQ(toggle.stateLabel()->text(), "On");
  EXPECT_EQ(toggle.stateLabel()->width(), 28);
  EXPECT_FALSE(toggle.control()->isEnabled());
  std::vector<bool> calls;
  toggle.setOnChanged([&](bool on) { calls.push_back(on); });
  toggle.show();
  QTest::mouseClick(toggle.control(), Qt::LeftButton);
  EXPECT_EQ(calls, std::vector<bool>{false});
  // The label changes with the click itself; unlike the slider's value, it does not wait for the
  // owner to call setValue.
  EXPECT_EQ(toggle.stateLabel()->text(), "Off");
}

}  // namespace
}  // namespace pellora
