// askChoice and printWithChecks, pressed as a user would, with the controller on virtual time and
// virtual printers that keep what they print.
#include "app/ui/choice_dialog.h"

#include <QAccessible>
#include <QDBusConnection>
#include <QKeyEvent>
#include <QPushButton>
#include <QTest>

#include "app/ui/desktop_shell.h"
#include "app/ui/navigation_pane.h"
#include "app/ui/pages/print_page.h"
#include "app/ui/pellora_app.h"
#include "async/spawn.h"
#include "tests/ui/ui_fixture.h"

namespace pellora::ui {
namespace {

using namespace std::chrono_literals;

// Opens real question dialogs, answers them with synthetic clicks and keys, and checks both the
// answer and what the virtual printers received. A test spawns a coroutine, `settle` lets it open
// the dialog, an input event answers it, and another `settle` resumes the coroutine, which writes
// into a local variable of the test. Those locals are held by reference, so they must outlive the
// coroutine. Printing then needs loop time through `advance`. `Dialogs` asks over a bare window;
// `ModalQuestion` points `host_` at the full app window, so the same helpers serve both.
class Dialogs : public UiTest {
 protected:
  Dialogs() {
    window_.resize(1280, 720);
    window_.show();
  }

  // Looked up afresh on each call, null when no question is open, so no pointer is kept to a
  // dialog that has closed.
  QWidget* dialog() { return openChoiceDialog(host_); }

  // The dialog's buttons, left to right.
  std::vector<QPushButton*> buttons() {
    std::vector<QPushButton*> found;
    if (QWidget* d = dialog()) {
      for (QPushButton* b : d->findChildren<QPushButton*>()) found.push_back(b);
      // `findChildren` follows the object tree, not the screen. Positions are mapped to the window
      // because a button's own x is relative to its parent.
      std::sort(found.begin(), found.end(), [](QPushButton* a, QPushButton* b) {
        return a->mapTo(a->window(), QPoint()).x() < b->mapTo(b->window(), QPoint()).x();
      });
    }
    return found;
  }

  // Null when no dialog is open or no button has exactly this text.
  QPushButton* button(const QString& text) {
    for (QPushButton* b : buttons()) {
      if (b->text() == text) return b;
    }
    return nullptr;
  }

  // The order matters: the first run lets coroutines reach their next wait, `processEvents`
  // delivers what Qt has queued, and the second run resumes coroutines those events woke.
  void settle() {
    loop_.runUntilIdle();
    QCoreApplication::processEvents();
    loop_.runUntilIdle();
  }

  // Two test labels, two copies each, first sent to a printer whose link drops during the second
  // label: the run is interrupted. Then a working printer is chosen.
  PrinterDevice interruptedRun() {
    // Two pages with two copies make a batch of four labels. The returned printer has received
    // nothing yet, so whatever a test finds on it came from the later ask.
    loop_.run(controller_.addTestLabel());
    loop_.run(controller_.addTestLabel());
    controller_.setCopies(2);
    choose(PrinterProfile::munbyn, "drop-after=700");
    loop_.run(controller_.printLabels());
    EXPECT_TRUE(controller_.interrupted());
    return choose(PrinterProfile::munbyn);
  }

  // `done` turns true when `printWithChecks` returns, whether it printed or was declined. The
  // caller must keep the variable alive until then.
  void startPrint(bool& done) {
    // The lambda takes parameters instead of captures: a coroutine's frame keeps its parameters,
    // while captures would die with the temporary lambda at the end of this statement.
    spawn(loop_,
          [](EventLoop& loop, QWidget* window, LabelController& controller,
             bool& finished) -> Task<void> {
            co_await printWithChecks(loop, window, controller);
            finished = true;
          }(loop_, host_, controller_, done));
    settle();
  }

  QWidget window_;
  // The window the questions are asked over.
  QWidget* host_ = &window_;
};

TEST_F(Dialogs, ButtonsInThreeGroupsPrimaryFilled) {
  // The outer optional tells whether the question has been answered, the inner one whether the
  // answer carries a value.
  std::optional<std::optional<int>> answer;
  // The choice with the third field true comes first, the one with the fourth field true last, and
  // the rest keep their order between them. Given as Cancel, Other, Go, More, Nothing, the buttons
  // appear as indices 2, 1, 3, 4, 0.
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

  // "More" is neither the primary nor the last-placed choice, so the answer 4 can only come from
  // the pressed button itself.
  QTest::mouseClick(button("More"), Qt::LeftButton);
  settle();
  ASSERT_TRUE(answer.has_value());
  EXPECT_EQ(*answer, std::optional<int>(4));
  // Polls while Qt's events run, because the dialog may go a little later than its answer arrives.
  QTRY_VERIFY(dialog() == nullptr);
}

TEST_F(Dialogs, PlainChoicesKeepTheirOrder) {
  // With no flags set, the groups at both ends are empty and the indices come back unchanged.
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
      // A real key press goes to the focused widget; the dialog is the fallback when nothing has
      // the focus.
      QTest::keyClick(QApplication::focusWidget() ? QApplication::focusWidget() : dialog(),
                      Qt::Key_Escape);
    } else {
      // The dialog widget reaches beyond its card, so a point near its corner counts as a press
      // outside.
      QTest::mouseClick(dialog(), Qt::LeftButton, {}, QPoint(5, 5));
    }
    settle();
    ASSERT_TRUE(answer.has_value());
    // An empty value, not false: dismissing the question must stay distinguishable from pressing
    // "No".
    EXPECT_EQ(*answer, std::nullopt);
    QTRY_VERIFY(dialog() == nullptr);
  }
}

TEST_F(Dialogs, NoQuestionAfterACompletedRun) {
  loop_.run(controller_.addTestLabel());
  const PrinterDevice printer = choose(PrinterProfile::munbyn);
  bool done = false;
  startPrint(done);
  // The controller has no interrupted run, so printing starts without asking.
  EXPECT_EQ(dialog(), nullptr);
  loop_.advance(10min);
  EXPECT_TRUE(done);
  EXPECT_EQ(bluetooth_.printed(printer).size(), 1u);
}

TEST_F(Dialogs, GoBackAndEscapePrintNothing) {
  const PrinterDevice printer = interruptedRun();
  // Both passes share one controller. Declining leaves the run marked as interrupted, which is why
  // the second pass is asked again.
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
    // Time passes before the printer is checked, so that a job started by mistake would have
    // printed by then.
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
    // Collated means page 0, page 1, page 0, page 1: label 2 is 2 % 2 = 0, the second copy of the
    // first page. Uncollated copies would fail at label 1.
    EXPECT_EQ(printed[i].bitmap().pixels(), controller_.pages()[i % 2].bitmap.pixels()) << i;
  }
}

// The question in the real window: the shell with its pages, shortcuts and navigation pane.
class ModalQuestion : public Dialogs {
 protected:
  ModalQuestion()
      : noBus_(QDBusConnection::connectToBus(QStringLiteral("unix:path=/nonexistent"),
                                             QStringLiteral("pellora-modal-no-bus"))),
        app_(controller_, loop_, {noBus_, false, QPixmap()}) {
    // The base constructor has already shown the bare window; it is hidden so that the app window
    // can become the active one.
    window_.hide();
    host_ = &app_;
    app_.resize(1280, 720);
    app_.show();
    app_.activateWindow();
    QApplication::setActiveWindow(&app_);
    // Without an active window `focusWidget()` is null and the focus checks mean nothing. This is
    // EXPECT because ASSERT returns from its function, which a constructor does not allow.
    EXPECT_TRUE(QTest::qWaitForWindowActive(&app_));
    settle();
  }
  ~ModalQuestion() override {
    // Frees the name in Qt's process-wide list, so the next test's fixture makes a new connection.
    QDBusConnection::disconnectFromBus(QStringLiteral("pellora-modal-no-bus"));
  }

  // The cast is unchecked and relies on page 0 being the `PrintPage`.
  PrintBar* bar() { return static_cast<PrintPage*>(app_.shell()->page(0))->printBar(); }
  QWidget* question() { return openChoiceDialog(&app_); }
  // Counts by object name, since `question()` answers a single dialog and could not reveal a
  // second one. Hidden ones are left out: a closed dialog may remain as a child for a while.
  int openQuestions() {
    int open = 0;
    for (QWidget* w : app_.findChildren<QWidget*>(QStringLiteral("pelloraChoiceDialog"))) {
      if (w->isVisible()) ++open;
    }
    return open;
  }
  // Settles before returning, so callers can check the effect of the key at once.
  void key(int key, Qt::KeyboardModifiers modifiers = Qt::NoModifier) {
    QWidget* focus = QApplication::focusWidget();
    QTest::keyClick(focus ? focus : static_cast<QWidget*>(&app_), Qt::Key(key), modifiers);
    settle();
  }
  // The keyboard focus is on one of the question's buttons.
  bool focusInQuestion() {
    QWidget* focus = QApplication::focusWidget();
    // Being a button is not enough, as the window behind has buttons too; it must also lie inside
    // the question.
    return question() != nullptr && qobject_cast<QPushButton*>(focus) != nullptr &&
           question()->isAncestorOf(focus);
  }

  QDBusConnection noBus_;
  PelloraApp app_;
};

TEST_F(ModalQuestion, KeysShortcutsAndTheWindowBehindWaitForTheAnswer) {
  const PrinterDevice printer = interruptedRun();
  settle();
  // Gives the focus a known place to return to, which is checked after Escape.
  bar()->printButton()->setFocus(Qt::TabFocusReason);
  key(Qt::Key_P, Qt::ControlModifier);
  ASSERT_NE(question(), nullptr);
  ASSERT_TRUE(focusInQuestion());
  EXPECT_EQ(QApplication::focusWidget()->accessibleName(), "Send selected labels");

  // Tab and Shift+Tab go round the question's buttons only.
  for (int i = 0; i < 8; ++i) {
    // Presses 2 and 5 go backwards, the other six forwards. With two buttons, the second Tab wraps
    // from the last to the first and the Shift+Tab after it wraps back, so both ends are crossed.
    key(i % 3 == 2 ? Qt::Key_Backtab : Qt::Key_Tab);
    EXPECT_TRUE(focusInQuestion()) << "after key " << i << " the focus is on "
                                   << QApplication::focusWidget()->metaObject()->className();
  }
  // The window's shortcuts wait: no second question, no file dialog.
  key(Qt::Key_P, Qt::ControlModifier);
  key(Qt::Key_O, Qt::ControlModifier);
  EXPECT_EQ(openQuestions(), 1);
  EXPECT_EQ(picker_.shown, 0);
  // Nothing behind it can be pressed, not even by assistive technology.
  NavigationEntry* settings = app_.shell()->navigation()->entry(DesktopShell::kSettings);
  QAccessibleInterface* entry = QAccessible::queryAccessibleInterface(settings);
  ASSERT_NE(entry, nullptr);
  EXPECT_TRUE(entry->state().disabled);
  // Calls the action directly, past mouse and keyboard handling, so blocking input events alone
  // would not be enough to pass.
  if (QAccessibleActionInterface* actions = entry->actionInterface()) {
    actions->doAction(QAccessibleActionInterface::pressAction());
  }
  settle();
  EXPECT_EQ(app_.shell()->selected(), DesktopShell::kPrint);

  // Escape answers "Go back": nothing printed, the question gone, the focus back where it was.
  key(Qt::Key_Escape);
  EXPECT_EQ(openQuestions(), 0);
  loop_.advance(10min);
  EXPECT_TRUE(bluetooth_.printed(printer).empty());
  EXPECT_EQ(QApplication::focusWidget(), bar()->printButton());
  EXPECT_TRUE(settings->isEnabled());

  // Asked again, Enter takes the default: the whole batch is sent.
  key(Qt::Key_P, Qt::ControlModifier);
  ASSERT_NE(question(), nullptr);
  // Tab and Shift+Tab cancel out, so Return falls on the button that had the focus when the
  // question opened.
  key(Qt::Key_Tab);
  key(Qt::Key_Backtab);
  key(Qt::Key_Return);
  EXPECT_EQ(openQuestions(), 0);
  loop_.advance(10min);
  // The printer was still empty after Escape, so these four labels, two pages with two copies
  // each, all come from this ask.
  EXPECT_EQ(bluetooth_.printed(printer).size(), 4u);
  EXPECT_FALSE(controller_.interrupted());
}

TEST_F(ModalQuestion, EscapeAnswersAfterAnyKeyAndASecondAskIsRefused) {
  interruptedRun();
  settle();
  bool first = false;
  bool second = false;
  startPrint(first);
  startPrint(second);
  // The second ask, while the first question is open, is not shown and prints nothing.
  EXPECT_TRUE(second);
  EXPECT_EQ(openQuestions(), 1);
  // A key without a meaning here and a move of the focus must not keep Escape from answering.
  key(Qt::Key_A);
  key(Qt::Key_Tab);
  key(Qt::Key_Escape);
  EXPECT_TRUE(first);
  EXPECT_EQ(openQuestions(), 0);
}

TEST_F(ModalQuestion, AssistiveTechnologyReadsAModalDialogWithItsMessage) {
  interruptedRun();
  settle();
  // The outcome is not looked at, so no flag is passed.
  spawn(loop_, printWithChecks(loop_, &app_, controller_));
  settle();
  ASSERT_NE(question(), nullptr);
  QAccessibleInterface* dialog = QAccessible::queryAccessibleInterface(question());
  ASSERT_NE(dialog, nullptr);
  EXPECT_EQ(dialog->role(), QAccessible::Dialog);
  EXPECT_EQ(dialog->text(QAccessible::Name), "Check the paper first");
  EXPECT_EQ(dialog->text(QAccessible::Description),
            "The previous job may have printed some labels. Continuing sends the entire selected "
            "batch again.");
  EXPECT_TRUE(dialog->state().modal);
  // Answering lets the spawned coroutine, which refers to `app_` and `controller_`, end before
  // they are destroyed.
  key(Qt::Key_Escape);
}

TEST_F(ModalQuestion, TheFilledButtonFollowsAThemeChangeWhileOpen) {
  interruptedRun();
  settle();
  spawn(loop_, printWithChecks(loop_, &app_, controller_));
  settle();
  ASSERT_NE(question(), nullptr);
  QPushButton* send = button("Send selected labels");
  ASSERT_NE(send, nullptr);
  // The button as the light theme draws it, then in the dark theme and back.
  const QImage light = send->grab().toImage();
  app_.applyTheme(Brightness::dark);
  settle();
  const QImage dark = send->grab().toImage();
  EXPECT_NE(dark, light) << "the dark theme draws the filled button in its own accent";
  app_.applyTheme(Brightness::light);
  settle();
  EXPECT_EQ(send->grab().toImage(), light);
  // Ties the button to the theme's own colour, which comparing two pictures of it does not.
  EXPECT_EQ(send->palette().color(QPalette::Highlight),
            desktopTheme(Brightness::light).palette.color(QPalette::Highlight));
  key(Qt::Key_Escape);
}

}  // namespace
}  // namespace pellora::ui
