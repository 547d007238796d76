// askChoice and printWithChecks, pressed as a user would, with the controller on virtual time and
// virtual printers that keep what they print.
#include "app/ui/choice_dialog.h"

#include <QKeyEvent>
#include <QPushButton>
#include <QTest>

#include "async/spawn.h"
#include "tests/ui/ui_fixture.h"

namespace pellora::ui {
namespace {

using namespace std::chrono_literals;

class Dialogs : public UiTest {
 protected:
  Dialogs() {
    window_.resize(1280, 720);
    window_.show();
  }

  QWidget* dialog() { return openChoiceDialog(&window_); }

  // The dialog's buttons, left to right.
  std::vector<QPushButton*> buttons() {
    std::vector<QPushButton*> found;
    if (QWidget* d = dialog()) {
      for (QPushButton* b : d->findChildren<QPushButton*>()) found.push_back(b);
      std::sort(found.begin(), found.end(), [](QPushButton* a, QPushButton* b) {
        return a->mapTo(a->window(), QPoint()).x() < b->mapTo(b->window(), QPoint()).x();
      });
    }
    return found;
  }

  QPushButton* button(const QString& text) {
    for (QPushButton* b : buttons()) {
      if (b->text() == text) return b;
    }
    return nullptr;
  }

  void settle() {
    loop_.runUntilIdle();
    QCoreApplication::processEvents();
    loop_.runUntilIdle();
  }

  // Two test labels, two copies each, first sent to a printer whose link drops during the second
  // label: the run is interrupted. Then a working printer is chosen.
  PrinterDevice interruptedRun() {
    loop_.run(controller_.addTestLabel());
    loop_.run(controller_.addTestLabel());
    controller_.setCopies(2);
    choose(PrinterProfile::munbyn, "drop-after=700");
    loop_.run(controller_.printLabels());
    EXPECT_TRUE(controller_.interrupted());
    return choose(PrinterProfile::munbyn);
  }

  void startPrint(bool& done) {
    spawn(loop_,
          [](EventLoop& loop, QWidget* window, LabelController& controller,
             bool& finished) -> Task<void> {
            co_await printWithChecks(loop, window, controller);
            finished = true;
          }(loop_, &window_, controller_, done));
    settle();
  }

  QWidget window_;
};

TEST_F(Dialogs, ButtonsInThreeGroupsPrimaryFilled) {
  std::optional<std::optional<int>> answer;
  std::vector<Choice<int>> choices = {{1, "Cancel", false, true},
                                      {2, "Other", false, false},
                                      {3, "Go", true, false},
                                      {4, "More", false, false},
                                      {std::nullopt, "Nothing", false, false}};
  spawn(loop_,
        [](EventLoop& loop, QWidget* window, std::vector<Choice<int>> list,
           std::optional<std::optional<int>>& out) -> Task<void> {
          out = co_await askChoice<int>(loop, window, "Title", "Message", std::move(list));
        }(loop_, &window_, choices, answer));
  settle();
  ASSERT_NE(dialog(), nullptr);
  std::vector<QString> order;
  for (QPushButton* b : buttons()) order.push_back(b->text());
  EXPECT_EQ(order, (std::vector<QString>{"Go", "Other", "More", "Nothing", "Cancel"}));
  EXPECT_TRUE(button("Go")->property("pelloraAccent").toBool());
  EXPECT_FALSE(button("Other")->property("pelloraAccent").toBool());
  // The dialog's card keeps within its limits.
  QWidget* panel = button("Go")->parentWidget();
  EXPECT_LE(panel->width(), 368);
  EXPECT_LE(panel->height(), 756);

  QTest::mouseClick(button("More"), Qt::LeftButton);
  settle();
  ASSERT_TRUE(answer.has_value());
  EXPECT_EQ(*answer, std::optional<int>(4));
  QTRY_VERIFY(dialog() == nullptr);
}

TEST_F(Dialogs, PlainChoicesKeepTheirOrder) {
  std::vector<ChoiceButton> plain = {{"A"}, {"B"}, {"C"}};
  EXPECT_EQ(choiceOrder(plain), (std::vector<std::size_t>{0, 1, 2}));
}

TEST_F(Dialogs, EscapeOrAPressOutsideGivesNoValue) {
  for (const bool escape : {true, false}) {
    SCOPED_TRACE(escape ? "Escape" : "press outside");
    std::optional<std::optional<bool>> answer;
    spawn(
        loop_,
        [](EventLoop& loop, QWidget* window,
           std::optional<std::optional<bool>>& out) -> Task<void> {
          std::vector<Choice<bool>> list = {{true, "Yes", true, false}, {false, "No", false, true}};
          out = co_await askChoice<bool>(loop, window, "Title", "Message", std::move(list));
        }(loop_, &window_, answer));
    settle();
    ASSERT_NE(dialog(), nullptr);
    if (escape) {
      QTest::keyClick(QApplication::focusWidget() ? QApplication::focusWidget() : dialog(),
                      Qt::Key_Escape);
    } else {
      QTest::mouseClick(dialog(), Qt::LeftButton, {}, QPoint(5, 5));
    }
    settle();
    ASSERT_TRUE(answer.has_value());
    EXPECT_EQ(*answer, std::nullopt);
    QTRY_VERIFY(dialog() == nullptr);
  }
}

TEST_F(Dialogs, NoQuestionAfterACompletedRun) {
  loop_.run(controller_.addTestLabel());
  const PrinterDevice printer = choose(PrinterProfile::munbyn);
  bool done = false;
  startPrint(done);
  EXPECT_EQ(dialog(), nullptr);
  loop_.advance(10min);
  EXPECT_TRUE(done);
  EXPECT_EQ(bluetooth_.printed(printer).size(), 1u);
}

TEST_F(Dialogs, GoBackAndEscapePrintNothing) {
  const PrinterDevice printer = interruptedRun();
  for (const bool escape : {false, true}) {
    SCOPED_TRACE(escape ? "Escape" : "Go back");
    bool done = false;
    startPrint(done);
    ASSERT_NE(dialog(), nullptr);
    std::vector<QString> order;
    for (QPushButton* b : buttons()) order.push_back(b->text());
    EXPECT_EQ(order, (std::vector<QString>{"Send selected labels", "Go back"}));
    if (escape) {
      QTest::keyClick(QApplication::focusWidget(), Qt::Key_Escape);
    } else {
      QTest::mouseClick(button("Go back"), Qt::LeftButton);
    }
    settle();
    loop_.advance(10min);
    EXPECT_TRUE(done);
    EXPECT_TRUE(bluetooth_.printed(printer).empty());
    EXPECT_TRUE(controller_.interrupted());
    QTRY_VERIFY(dialog() == nullptr);
  }
}

TEST_F(Dialogs, SendSelectedLabelsPrintsTheWholeBatchAgain) {
  const PrinterDevice printer = interruptedRun();
  bool done = false;
  startPrint(done);
  ASSERT_NE(button("Send selected labels"), nullptr);
  QTest::mouseClick(button("Send selected labels"), Qt::LeftButton);
  settle();
  loop_.advance(10min);
  EXPECT_TRUE(done);
  EXPECT_FALSE(controller_.interrupted());
  // Every selected page with all copies, collated, from the first label.
  const auto& printed = bluetooth_.printed(printer);
  ASSERT_EQ(printed.size(), 4u);
  for (std::size_t i = 0; i < printed.size(); ++i) {
    EXPECT_EQ(printed[i].bitmap().pixels(), controller_.pages()[i % 2].bitmap.pixels()) << i;
  }
}

}  // namespace
}  // namespace pellora::ui
