// Getting started with a new classic printer, end to end through the controller: the plug-in's
// device picker offers the unpaired printer, the user chooses it and types its PIN in the PIN
// window, a search then finds it and a label prints on it. Every piece is the real one (the
// controller, the transport, the Kelvaro client, the plug-in's shared library and its windows)
// down to simulated Bluetooth and a virtual printer.
#include <QApplication>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QTest>

#include "tests/controller/controller_fixture.h"
#include "tests/support/qt_application.h"

namespace pellora {
namespace {

// The visible top-level window with this title, or null.
QWidget* windowTitled(const QString& title) {
  for (QWidget* widget : QApplication::topLevelWidgets()) {
    if (widget->isVisible() && widget->windowTitle() == title) return widget;
  }
  return nullptr;
}

QPushButton* buttonNamed(QWidget* window, const QString& text) {
  for (auto* button : window->findChildren<QPushButton*>()) {
    if (button->text() == text) return button;
  }
  return nullptr;
}

class PairingEndToEnd : public Controller {
 protected:
  // The plug-in's windows need a widget application.
  static void SetUpTestSuite() { pellora::test_support::useQtApplication<QApplication>(); }
  ~PairingEndToEnd() override {
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  }

  void useModel(PrinterProfile profile) {
    loop_.run(controller_.updateSettings(controller_.settings().copyWith({.profile = profile})));
  }

  // Starts the pairing picker; returns the flag set once openPairing has finished.
  std::shared_ptr<bool> startPairing() {
    auto done = std::make_shared<bool>(false);
    spawn(loop_, [](LabelController& controller, std::shared_ptr<bool> flag) -> Task<void> {
      co_await controller.openPairing();
      *flag = true;
    }(controller_, done));
    loop_.runUntilIdle();
    return done;
  }
};

TEST_F(PairingEndToEnd, AnUnpairedPrinterIsChosenPairedWithItsPinFoundAndPrintedTo) {
  useModel(PrinterProfile::phomemo241);
  // This system has no device picker of its own: the plug-in shows its window.
  bluetooth_.classic().SetSystemPicker(false);
  const PrinterDevice printer = bluetooth_.addPrinter(PrinterProfile::phomemo241,
                                                      sim::parseVirtualPrinterOptions("pin=2580"));
  loop_.run(controller_.findPrinters());
  EXPECT_TRUE(controller_.found().empty());
  EXPECT_EQ(controller_.statusText(),
            "No paired printer found. Pair this exact model in Bluetooth "
            "settings, then search again.");

  const auto paired = startPairing();
  QWidget* picker = windowTitled("Pair a Bluetooth device");
  ASSERT_NE(picker, nullptr);
  auto* list = picker->findChild<QListWidget*>();
  ASSERT_EQ(list->count(), 1);
  EXPECT_EQ(list->item(0)->text(), "PM-241-BT  ·  " + QString::fromStdString(printer.id));
  list->setCurrentRow(0);
  QTest::mouseClick(buttonNamed(picker, "Pair"), Qt::LeftButton);
  loop_.runUntilIdle();

  QWidget* pin = windowTitled("PIN");
  ASSERT_NE(pin, nullptr);
  QTest::keyClicks(pin->findChild<QLineEdit*>(), "2580");
  QTest::mouseClick(buttonNamed(pin, "OK"), Qt::LeftButton);
  loop_.runUntilIdle();
  ASSERT_TRUE(*paired);
  EXPECT_FALSE(controller_.errorText().has_value());

  loop_.run(controller_.findPrinters());
  ASSERT_EQ(controller_.found(), std::vector<PrinterDevice>{printer});
  EXPECT_FALSE(controller_.statusText().has_value());
  loop_.run(controller_.selectDevice(controller_.found().front()));
  loop_.run(controller_.addTestLabel());
  ASSERT_TRUE(controller_.canPrint());
  loop_.run(controller_.printLabels());
  EXPECT_FALSE(controller_.errorText().has_value()) << *controller_.errorText();
  EXPECT_EQ(bluetooth_.printed(printer).size(), 1u);
}

TEST_F(PairingEndToEnd, AWrongPinOrADismissedPickerPointsToTheSystemSettings) {
  useModel(PrinterProfile::phomemo520);
  bluetooth_.classic().SetSystemPicker(false);
  bluetooth_.addPrinter(PrinterProfile::phomemo520, sim::parseVirtualPrinterOptions("pin=1111"));
  for (const bool choose : {true, false}) {
    const auto done = startPairing();
    QWidget* picker = windowTitled("Pair a Bluetooth device");
    ASSERT_NE(picker, nullptr);
    if (choose) {
      picker->findChild<QListWidget*>()->setCurrentRow(0);
      QTest::mouseClick(buttonNamed(picker, "Pair"), Qt::LeftButton);
      loop_.runUntilIdle();
      QWidget* pin = windowTitled("PIN");
      ASSERT_NE(pin, nullptr);
      QTest::keyClicks(pin->findChild<QLineEdit*>(), "2222");
      QTest::mouseClick(buttonNamed(pin, "OK"), Qt::LeftButton);
    } else {
      QTest::mouseClick(buttonNamed(picker, "Cancel"), Qt::LeftButton);
    }
    loop_.runUntilIdle();
    ASSERT_TRUE(*done);
    EXPECT_EQ(controller_.errorText(),
              "Open your device\u2019s Bluetooth settings and pair the printer there.");
    loop_.run(controller_.findPrinters());
    EXPECT_TRUE(controller_.found().empty());
  }
}

}  // namespace
}  // namespace pellora
