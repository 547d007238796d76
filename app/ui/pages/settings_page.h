#pragma once

#include <QComboBox>
#include <QPushButton>
#include <QWidget>
#include <functional>

#include "app/controller/label_controller.h"
#include "app/ui/frame/focus_keeper.h"
#include "app/ui/frame/setting_card.h"
#include "app/ui/pages/notice_bars.h"
#include "app/ui/pages/quality_slider.h"
#include "app/ui/pages/toggle.h"

namespace pellora::ui {

// The Settings page: label size, page fitting, print quality and a test label. Every change
// is one updateSettings with a copy of the settings as last rendered that differs in one field.
class SettingsPage : public QWidget {
 public:
  // `onTestLabelAdded` shows the Print page; it is called as soon as the test label is started.
  SettingsPage(LabelController& controller, EventLoop& loop, std::function<void()> onTestLabelAdded,
               QWidget* parent = nullptr);
  void render();

  NoticeBars* notices() const { return notices_; }
  QComboBox* sizeList() const { return sizes_; }
  Toggle* cropToggle() const { return trim_; }
  Toggle* photoToggle() const { return dither_; }
  QualitySlider* darknessSlider() const { return density_; }
  QualitySlider* speedSlider() const { return speed_; }
  frame::SettingCard* darknessCard() const { return densityCard_; }
  frame::SettingCard* speedCard() const { return speedCard_; }
  QPushButton* testLabelButton() const { return testLabel_; }

 private:
  void change(const PrintSettings::Changes& changes);

  LabelController& controller_;
  EventLoop& loop_;
  std::function<void()> onTestLabelAdded_;
  Subscription listening_;
  frame::FocusKeeper focus_{this};
  PrintSettings shown_;
  NoticeBars* notices_;
  QComboBox* sizes_;
  Toggle* trim_;
  Toggle* dither_;
  QualitySlider* density_;
  QualitySlider* speed_;
  frame::SettingCard* densityCard_;
  frame::SettingCard* speedCard_;
  QPushButton* testLabel_;
};

}  // namespace pellora::ui
