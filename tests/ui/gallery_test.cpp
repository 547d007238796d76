// Draws the page-frame components in both themes into the build folder (screenshots/) for people
// to look at: a settings page with groups and cards, both notice bars, the progress strip and an
// open choice dialog.
#include <QCheckBox>
#include <QDir>
#include <QPushButton>
#include <QTest>
#include <QVBoxLayout>

#include "app/ui/choice_dialog.h"
#include "app/ui/frame/card_group.h"
#include "app/ui/frame/delayed_progress.h"
#include "app/ui/frame/setting_card.h"
#include "app/ui/frame/settings_list.h"
#include "app/ui/icons/icons.h"
#include "app/ui/pages/notice_bars.h"
#include "app/ui/theme.h"
#include "async/spawn.h"
#include "tests/ui/ui_fixture.h"

#ifndef PELLORA_SCREENSHOT_DIR
#error "PELLORA_SCREENSHOT_DIR names the folder for the pictures"
#endif

namespace pellora::ui {
namespace {

using namespace std::chrono_literals;

class Gallery : public UiTest {};

// Each theme gets its own window and dialog, and the dialog is ended within the same pass, so the
// light pass leaves none waiting when the dark one starts.
TEST_F(Gallery, ComponentsInBothThemes) {
  // Both bars: a failed print leaves an error and the count sent.
  loop_.run(controller_.addTestLabel());
  choose(PrinterProfile::munbyn, "not-writable");
  // Run once, ahead of the loop: the bars of both windows are built on the same controller state.
  loop_.run(controller_.printLabels());

  for (const Brightness brightness : {Brightness::light, Brightness::dark}) {
    QApplication::setPalette(desktopTheme(brightness).palette);
    QWidget window;
    window.setPalette(desktopTheme(brightness).palette);
    window.setAutoFillBackground(true);
    window.resize(1000, 760);
    auto* column = new QVBoxLayout(&window);
    column->setContentsMargins(0, 0, 0, 0);
    auto* list = new frame::SettingsList("Settings", new NoticeBars(controller_, true));
    // The layout makes the list a child of `window`, which deletes it at the end of the pass,
    // while the controller it refers to still exists.
    column->addWidget(list);
    auto* label = new frame::CardGroup("Label", true);
    auto* size =
        new frame::SettingCard(glyph::page, "Label size", "Use the size of the labels loaded");
    size->addTrailing(new QPushButton("100 × 150 mm"));
    label->addCard(size);
    auto* crop = new frame::SettingCard(glyph::crop, "Crop white margins",
                                        "Fit each page without stretching");
    crop->addTrailing(new QCheckBox);
    label->addCard(crop);
    list->addToColumn(label);
    auto* printer = new frame::CardGroup("Printer", false);
    auto* chosen = new frame::SettingCard(glyph::completed, "MUNBYN ITPP130B",
                                          "ITPP130B · connects when you print");
    chosen->setIconRole(QPalette::Highlight);
    printer->addCard(chosen);
    auto* find = new frame::SettingCard(glyph::search, "Find my printer",
                                        "Turn on the printer and keep it nearby.");
    find->setOnPressed([] {});
    printer->addCard(find);
    list->addToColumn(printer);
    auto* progress = new frame::DelayedProgress(loop_);
    list->addToColumn(progress);
    window.show();
    // Loop time, not real time: the strip's delay passes without a wait, and the strip has to be
    // showing by 500 ms.
    loop_.advance(500ms);
    EXPECT_TRUE(progress->barShown());

    // The outer optional says whether the dialog has ended; the inner one is its result and may be
    // empty. A plain optional<bool> could not tell an open dialog from one that ended without a
    // choice.
    std::optional<std::optional<bool>> answer;
    // Arguments, not captures: the closure is a temporary that is gone after this statement, while
    // the coroutine keeps its parameters until it finishes. `window` and `answer` are only
    // referred to, so they must outlive it.
    spawn(loop_,
          [](EventLoop& loop, QWidget* w, std::optional<std::optional<bool>>& out) -> Task<void> {
            std::vector<Choice<bool>> choices(2);
            choices[0] = {false, "Go back", false, true};
            choices[1] = {true, "Send selected labels", true, false};
            out = co_await askChoice<bool>(
                loop, w, "Check the paper first",
                "The previous job may have printed some labels. Continuing sends the entire "
                "selected batch again.",
                std::move(choices));
          }(loop_, &window, answer));
    loop_.runUntilIdle();
    QTest::qWait(250);  // lets the dialog's fade-in finish, for the picture only

    QDir().mkpath(PELLORA_SCREENSHOT_DIR);
    const QString path =
        QStringLiteral(PELLORA_SCREENSHOT_DIR) +
        (brightness == Brightness::light ? "/components-light.png" : "/components-dark.png");
    EXPECT_TRUE(window.grab().save(path));
    // Escape goes to the focused widget, so the dialog must hold the focus here. The loop then
    // runs again to let the coroutine store its result while `answer` still exists.
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Escape);
    loop_.runUntilIdle();
    EXPECT_TRUE(answer.has_value());
  }
}

}  // namespace
}  // namespace pellora::ui
