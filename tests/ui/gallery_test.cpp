// Draws the page-frame components in both themes into the build folder (screenshots/) for people
// to look at: a settings page with groups and cards, both notice bars, the progress strip and an
// open choice dialog.
#include <QCheckBox>
#include <QDir>
#include <QPushButton>
#include <QTest>
#include <QVBoxLayout>

#include "app/ui/choice_dialog.h"
#include "app/ui/icons.h"
#include "app/ui/notices.h"
#include "app/ui/page_frame.h"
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

TEST_F(Gallery, ComponentsInBothThemes) {
  // Both bars: a failed print leaves an error and the count sent.
  loop_.run(controller_.addTestLabel());
  choose(PrinterProfile::munbyn, "not-writable");
  loop_.run(controller_.printLabels());

  for (const Brightness brightness : {Brightness::light, Brightness::dark}) {
    QApplication::setPalette(desktopTheme(brightness).palette);
    QWidget window;
    window.setPalette(desktopTheme(brightness).palette);
    window.setAutoFillBackground(true);
    window.resize(1000, 760);
    auto* column = new QVBoxLayout(&window);
    column->setContentsMargins(0, 0, 0, 0);
    auto* list = new SettingsList("Settings", new Notices(controller_, true));
    column->addWidget(list);
    auto* label = new Group("Label", true);
    label->addCard(new SettingCard({.icon = glyph::page,
                                    .title = "Label size",
                                    .subtitle = "Use the size of the labels loaded",
                                    .trailing = new QPushButton("100 × 150 mm")}));
    label->addCard(new SettingCard({.icon = glyph::crop,
                                    .title = "Crop white margins",
                                    .subtitle = "Fit each page without stretching",
                                    .trailing = new QCheckBox}));
    list->addWidget(label);
    auto* printer = new Group("Printer", false);
    printer->addCard(new SettingCard({.icon = glyph::completed,
                                      .title = "MUNBYN ITPP130B",
                                      .subtitle = "ITPP130B · connects when you print",
                                      .iconColor = themeFor(window.palette()).accentText}));
    printer->addCard(new SettingCard({.icon = glyph::search,
                                      .title = "Find my printer",
                                      .subtitle = "Turn on the printer and keep it nearby.",
                                      .onPressed = [] {}}));
    list->addWidget(printer);
    auto* progress = new DelayedProgress(loop_);
    list->addWidget(progress);
    window.show();
    loop_.advance(500ms);
    EXPECT_TRUE(progress->shown());

    std::optional<std::optional<bool>> answer;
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
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Escape);
    loop_.runUntilIdle();
    EXPECT_TRUE(answer.has_value());
  }
}

}  // namespace
}  // namespace pellora::ui
