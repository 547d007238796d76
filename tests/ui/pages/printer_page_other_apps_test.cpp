// The Printer page's "Print from other apps" card on a system printer kept in memory: whether
// pellora-printer serves the chosen printer, and setting it up from the card.
#include "app/core/device_uri.h"
#include "app/ui/pages/printer_page.h"
#include "tests/ui/pages/fake_system_printer.h"
#include "tests/ui/pages/page_fixture.h"

namespace pellora {
namespace {

using namespace std::chrono_literals;
using ui::PrinterPage;

class OtherAppsCardTest : public PageTest {
 protected:
  // C++ destroys this class's members before those of PageTest, and the page holds a pointer to
  // system_. Left to the base fixture, the page would outlive it. A test that never built a page
  // deletes null, which does nothing.
  ~OtherAppsCardTest() override {
    // The page goes before the system printer it asks.
    delete page_;
  }

  PrinterPage* page() {
    if (page_ == nullptr) page_ = place(new PrinterPage(controller_, loop_, &system_));
    return page_;
  }

  QString title() { return page()->otherAppsCard()->title(); }
  QString subtitle() { return page()->otherAppsCard()->subtitle(); }
  QPushButton* button() { return page()->setUpButton(); }

  // Lets the system printer's answers arrive.
  void answer(std::chrono::milliseconds time = FakeSystemPrinter::kSetUpTime) {
    // Answers arrive on the loop's clock, so time moves first and the page then gets to show the
    // result. The default lasts for a set-up. Tests that wait only for the status pass
    // kStatusTime.
    loop_.advance(time);
    settle();
  }

  static std::string uriOf(const PrinterDevice& device, PrinterProfile profile) {
    // The fake keeps its queues under this URI, so a test that seeds one must build the key from
    // the same profile and device id as the page does.
    return deviceUri(profile, device.id);
  }

  FakeSystemPrinter system_{loop_};
  PrinterPage* page_ = nullptr;
};

TEST_F(OtherAppsCardTest, WithoutAChosenPrinterNothingIsAskedAndNothingOffered) {
  page();
  settle();
  EXPECT_EQ(title(), "No printer chosen yet");
  EXPECT_EQ(subtitle(),
            "Find your printer above. Then you can set it up here, and every app can print to it.");
  EXPECT_FALSE(button()->isVisible());
  // Enough time passes for a late question to show up, so the empty list means that none was asked
  // at all.
  answer();
  EXPECT_TRUE(system_.asked.empty());
}

TEST_F(OtherAppsCardTest, APrinterNotSetUpIsOfferedAndSetUpForItsModelAndAddress) {
  struct Case {
    PrinterProfile profile;
    const char* scheme;
  };
  for (const Case c :
       {Case{PrinterProfile::munbyn, "pellora-ble"}, Case{PrinterProfile::phomemo241, "pellora-bt"},
        Case{PrinterProfile::phomemo520, "pellora-bt"}}) {
    SCOPED_TRACE(std::string(c.profile.id()));
    // The model is set before the printer is chosen, because a choice belongs to the model in use.
    useSettings({.profile = c.profile});
    const PrinterDevice device = choosePrinter();
    page();
    settle();
    // No time has passed on the loop yet, so this is the state between question and answer,
    // without a button.
    EXPECT_EQ(title(), "Checking the system printer\u2026");
    EXPECT_FALSE(button()->isVisible());
    answer(FakeSystemPrinter::kStatusTime);
    EXPECT_EQ(title(), "Not set up for this printer");
    EXPECT_EQ(subtitle(), QStringLiteral("Set up %1 as a system printer, and every "
                                         "app\u2019s print dialog offers it.")
                              .arg(QString::fromStdString(device.name)));
    ASSERT_TRUE(button()->isVisible());
    EXPECT_EQ(button()->text(), "Set up");
    EXPECT_EQ(button()->accessibleName(), "Set up");

    QTest::mouseClick(button(), Qt::LeftButton);
    // Settling without moving the clock shows the set-up under way: the button is disabled, so a
    // second click cannot start another.
    settle();
    EXPECT_EQ(button()->text(), "Setting up\u2026");
    EXPECT_FALSE(button()->isEnabled());
    answer();
    ASSERT_EQ(system_.setUps.size(), 1u);
    const SystemPrinterQueue& queue = system_.setUps.front();
    // The URI is the scheme, the profile's id and the device's id. The scheme depends on the
    // model, and the profile's id also names the driver.
    EXPECT_EQ(queue.deviceUri,
              std::string(c.scheme) + "://" + std::string(c.profile.id()) + "/" + device.id);
    EXPECT_EQ(queue.driver, c.profile.id());
    EXPECT_EQ(queue.name, device.name);
    EXPECT_EQ(title(), "Ready in other apps");
    EXPECT_EQ(subtitle(), QStringLiteral("Choose \u201C%1\u201D in any app\u2019s print dialog.")
                              .arg(QString::fromStdString(device.name)));
    EXPECT_FALSE(button()->isVisible());

    // The null makes page() build a new page for the next model, and clearing setUps keeps the
    // count at one per round. The queues can stay, since the next URI has another profile id.
    delete page_;
    page_ = nullptr;
    system_.setUps.clear();
  }
}

TEST_F(OtherAppsCardTest, AQueueThatExistsIsShownByItsOwnNameAndStartedWhenStopped) {
  const PrinterDevice device = choosePrinter();
  // The queue's name differs from the device's on purpose of the check: the card must show the
  // name the queue already has. Nothing sets `running` here, so the queue exists but is stopped.
  system_.queues[uriOf(device, PrinterProfile::munbyn)] = "Shipping labels";
  page();
  answer(FakeSystemPrinter::kStatusTime);
  EXPECT_EQ(title(), "Set up, not running");
  EXPECT_EQ(subtitle(),
            "Start pellora-printer to print to \u201CShipping labels\u201D from other apps.");
  ASSERT_TRUE(button()->isVisible());
  EXPECT_EQ(button()->text(), "Start");
  QTest::mouseClick(button(), Qt::LeftButton);
  answer();
  EXPECT_EQ(title(), "Ready in other apps");
  EXPECT_EQ(subtitle(), "Choose \u201CShipping labels\u201D in any app\u2019s print dialog.");
  // Starting goes through the same button as setting up, so this guards against adding the printer
  // again under the device's name.
  EXPECT_EQ(system_.queues.size(), 1u) << "no second queue for the same printer";
}

TEST_F(OtherAppsCardTest, FailuresAreShownWithTheirMessageAndCanBeTriedAgain) {
  const std::string noSystemd =
      "Couldn\u2019t start pellora-printer for you (Failed to connect to bus). Start it with "
      "\u201Cpellora-printer server\u201D, then set up again.";
  system_.cannotStart = noSystemd;
  choosePrinter();
  page();
  answer(FakeSystemPrinter::kStatusTime);
  QTest::mouseClick(button(), Qt::LeftButton);
  answer();
  EXPECT_EQ(title(), "Not set up");
  EXPECT_EQ(subtitle(), QString::fromStdString(noSystemd));
  ASSERT_TRUE(button()->isVisible());
  EXPECT_EQ(button()->text(), "Try again");
  EXPECT_TRUE(button()->isEnabled());

  // The user started it by hand.
  system_.running = true;
  // cannotStart is still set, but a server that already runs need not be started, so the same
  // click now succeeds. The failed attempt counts too, which makes two set-ups.
  QTest::mouseClick(button(), Qt::LeftButton);
  answer();
  EXPECT_EQ(title(), "Ready in other apps");
  EXPECT_EQ(system_.setUps.size(), 2u);
}

TEST_F(OtherAppsCardTest, WithoutPelloraPrinterTheCardSaysSo) {
  system_.missing =
      "pellora-printer isn\u2019t installed. Install Pellora\u2019s package to print from other "
      "apps.";
  choosePrinter();
  page();
  // The message comes with the answer to the status question, before any button is pressed.
  answer(FakeSystemPrinter::kStatusTime);
  EXPECT_EQ(title(), "Not set up");
  EXPECT_EQ(subtitle(), QString::fromStdString(*system_.missing));
}

TEST_F(OtherAppsCardTest, AnAnswerAboutAPrinterNoLongerChosenIsDropped) {
  const PrinterDevice first = choosePrinter();
  system_.queues[uriOf(first, PrinterProfile::munbyn)] = "first";
  // With the queue present and running, the answer about the first printer would read "Ready in
  // other apps". That differs from what the second must show, so a late answer that slipped
  // through would be noticed.
  system_.running = true;
  page();
  // The question is sent but the clock stands still, so its answer is still on the way when the
  // second printer is chosen.
  settle();
  // Another printer is chosen before the answer about the first arrives.
  const PrinterDevice second = choosePrinter();
  settle();
  answer(FakeSystemPrinter::kStatusTime);
  ASSERT_EQ(system_.asked.size(), 2u);
  EXPECT_EQ(system_.asked.back().deviceUri, uriOf(second, PrinterProfile::munbyn));
  EXPECT_EQ(title(), "Not set up for this printer");
  EXPECT_TRUE(subtitle().contains(QString::fromStdString(second.name)));
}

TEST_F(OtherAppsCardTest, APrinterNotKnownByABluetoothAddressIsNotOffered) {
  // The id is not a Bluetooth address, so there is no URI to ask about. The card decides this by
  // itself, and `asked` stays empty even after the time for an answer.
  loop_.run(controller_.selectDevice(PrinterDevice{"printer; rm -rf ~", "Q30"}));
  page();
  answer();
  EXPECT_EQ(title(), "Can\u2019t be set up for this printer");
  EXPECT_EQ(subtitle(), "Only a printer found over Bluetooth can be added for other apps.");
  EXPECT_FALSE(button()->isVisible());
  EXPECT_TRUE(system_.asked.empty());
}

}  // namespace
}  // namespace pellora
