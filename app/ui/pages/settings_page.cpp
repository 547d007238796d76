/*
 * Lays out the settings form once and from then on keeps it in step with the controller. Data runs
 * in a circle: a control reports a choice, change() sends a modified copy of shown_ to the
 * controller, and the controller's listener calls render(), which puts the stored settings back
 * into the controls. The controls are thus a view of the settings, not their source. While the
 * controller is busy or searching, render() also blocks the controls.
 */
#include "app/ui/pages/settings_page.h"

#include <QBoxLayout>
#include <QLabel>

#include "app/ui/frame/card_group.h"
#include "app/ui/frame/drop_down_list.h"
#include "app/ui/frame/settings_list.h"
#include "app/ui/frame/styles.h"
#include "app/ui/icons/icons.h"
#include "app/ui/pages/page_text.h"
#include "async/spawn.h"

namespace pellora::ui {

// The slider maxima given here, 15 and 6, appear again as plain text in the card subtitles that
// render() writes, so both places must change together.
SettingsPage::SettingsPage(LabelController& controller, EventLoop& loop,
                           std::function<void()> onTestLabelAdded, QWidget* parent)
    : QWidget(parent),
      controller_(controller),
      loop_(loop),
      onTestLabelAdded_(std::move(onTestLabelAdded)),
      notices_(new NoticeBars(controller, false)),
      sizes_(new frame::DropDownList),
      trim_(new Toggle),
      dither_(new Toggle),
      density_(new QualitySlider(15)),
      speed_(new QualitySlider(6)),
      densityCard_(
          new frame::SettingCard(glyph::brightness, QStringLiteral("Darkness"), QString())),
      speedCard_(new frame::SettingCard(glyph::speed, QStringLiteral("Speed"), QString())),
      testLabel_(new QPushButton(QStringLiteral("Prepare a test label"))) {
  setBackgroundRole(QPalette::Window);
  setAutoFillBackground(true);
  auto* list = new frame::SettingsList(QStringLiteral("Settings"), notices_);
  auto* outer = new QVBoxLayout(this);
  outer->setContentsMargins(0, 0, 0, 0);
  outer->addWidget(list);

  // Labels.
  fillSizes(sizes_);
  sizes_->setAccessibleName(QStringLiteral("Label size"));
  // QComboBox emits activated when the user picks a row, not when setCurrentIndex() is called, so
  // the update in render() does not come back here as a change.
  connect(sizes_, &QComboBox::activated, this, [this](int index) {
    const auto all = LabelSize::all();
    // The row number is used directly as an index into LabelSize::all(), so the list's rows must
    // keep that order. A negative or too large index is dropped.
    if (index < 0 || static_cast<std::size_t>(index) >= all.size()) return;
    const LabelSize chosen = all[static_cast<std::size_t>(index)];
    change({.size = chosen});
  });
  auto* sizeCard =
      new frame::SettingCard(glyph::page, QStringLiteral("Label size"),
                             QStringLiteral("Use the size of the labels loaded in your printer."));
  sizeCard->addTrailing(sizes_);
  auto* labels = new frame::CardGroup(QStringLiteral("Labels"), true);
  labels->addCard(sizeCard);
  list->addToColumn(labels);

  // Page fitting.
  trim_->control()->setAccessibleName(QStringLiteral("Crop white margins"));
  dither_->control()->setAccessibleName(QStringLiteral("Optimize for photos"));
  auto* trimCard = new frame::SettingCard(glyph::crop, QStringLiteral("Crop white margins"),
                                          QStringLiteral("Fit each page without stretching"));
  trimCard->addTrailing(trim_);
  auto* ditherCard = new frame::SettingCard(glyph::photo, QStringLiteral("Optimize for photos"),
                                            QStringLiteral("Dot patterns for grayscale images"));
  ditherCard->addTrailing(dither_);
  auto* fitting = new frame::CardGroup(QStringLiteral("Page fitting"), false);
  fitting->addCard(trimCard);
  fitting->addCard(ditherCard);
  list->addToColumn(fitting);

  // Print quality.
  density_->control()->setAccessibleName(QStringLiteral("Darkness"));
  speed_->control()->setAccessibleName(QStringLiteral("Speed"));
  densityCard_->addTrailing(density_);
  speedCard_->addTrailing(speed_);
  auto* testCard =
      new frame::SettingCard(glyph::testBeaker, QStringLiteral("Test label"),
                             QStringLiteral("Added to Print, to check it before printing"));
  testCard->addTrailing(testLabel_);
  connect(testLabel_, &QPushButton::clicked, this, [this] {
    // The test label is started without waiting for its result. The callback is then called
    // unchecked, so the constructor must be given a non-empty one.
    spawn(loop_, controller_.addTestLabel());
    onTestLabelAdded_();
  });
  auto* quality = new frame::CardGroup(QStringLiteral("Print quality"), false);
  quality->addCard(densityCard_);
  quality->addCard(speedCard_);
  quality->addCard(testCard);
  list->addToColumn(quality);

  list->addSpacing(24);
  auto* footer = new QLabel(
      QStringLiteral("Files stay on this device. Closing the app clears the current batch."));
  footer->setWordWrap(true);
  frame::useCaptionStyle(footer);
  frame::useSecondaryColour(footer);
  list->addToColumn(footer);

  frame::useControlHeights(this);
  // Registered last, when every control that render() touches exists. The direct call after it
  // fills in the first values; until then shown_ holds its defaults and both toggles are disabled
  // for want of a callback.
  listening_ = controller_.addListener([this] { render(); });
  render();
}

// Starts from shown_ and not from what the controls display. With darkness 8 shown, releasing the
// slider at 10 sends those settings with density 10 and everything else as it was.
void SettingsPage::change(const PrintSettings::Changes& changes) {
  spawn(loop_, controller_.updateSettings(shown_.copyWith(changes)));
}

// The two focus_ calls enclose the whole update and get the same flag, because Qt takes the
// keyboard focus from a widget that is disabled while it has it. Nothing may be disabled before
// the first call.
void SettingsPage::render() {
  const bool blockedNow = controller_.busy() || controller_.searching();
  focus_.before(blockedNow);
  const LabelController& c = controller_;
  // Copied before any control is set: the lines below read from this copy, and change() builds the
  // next update on it.
  shown_ = c.settings();
  const bool blocked = c.busy() || c.searching();
  notices_->render();

  if (sizes_->currentIndex() != sizeIndex(shown_.size()))
    sizes_->setCurrentIndex(sizeIndex(shown_.size()));
  sizes_->setEnabled(!blocked);
  trim_->setValue(shown_.trim());
  dither_->setValue(shown_.dither());
  density_->setValue(shown_.density());
  speed_->setValue(shown_.speed());
  // The subtitles give the stored value, such as "9 of 15", so they stay put while a thumb is
  // being dragged.
  densityCard_->setSubtitle(
      QStringLiteral("%1 of 15 \u00B7 print a test label after changing it").arg(shown_.density()));
  speedCard_->setSubtitle(
      QStringLiteral("%1 of 6 \u00B7 slower prints sharper").arg(shown_.speed()));
  // Toggles and sliders have no separate enabled flag here: a null callback disables them and a
  // new one enables them again. The size list and the test button are switched with setEnabled()
  // instead.
  if (blocked) {
    trim_->setOnChanged(nullptr);
    dither_->setOnChanged(nullptr);
    density_->setOnChanged(nullptr);
    speed_->setOnChanged(nullptr);
  } else {
    trim_->setOnChanged([this](bool on) { change({.trim = on}); });
    dither_->setOnChanged([this](bool on) { change({.dither = on}); });
    density_->setOnChanged([this](int value) { change({.density = value}); });
    speed_->setOnChanged([this](int value) { change({.speed = value}); });
  }
  testLabel_->setEnabled(!blocked);
  focus_.after(blockedNow);
}

}  // namespace pellora::ui
