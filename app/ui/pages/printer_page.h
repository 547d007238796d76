#pragma once

#include <QComboBox>
#include <QPointer>
#include <QPushButton>
#include <QWidget>
#include <vector>

#include "app/controller/label_controller.h"
#include "app/services/system_printer/system_printer.h"
#include "app/ui/frame/card_group.h"
#include "app/ui/frame/focus_keeper.h"
#include "app/ui/frame/notice_bar.h"
#include "app/ui/frame/progress_ring.h"
#include "app/ui/frame/setting_card.h"
#include "app/ui/pages/notice_bars.h"

namespace pellora::ui {

// The search button: a turning ring and "Searching…" while a search runs, otherwise "Search"
// or "Search again".
class SearchButton : public QPushButton {
 public:
  explicit SearchButton(QWidget* parent = nullptr);
  void setSearching(bool searching, bool again);
  frame::ProgressRing* ring() const { return ring_; }

 protected:
  void resizeEvent(QResizeEvent* event) override;

 private:
  void placeRing();

  frame::ProgressRing* ring_;
};

// The Printer page: the printer model, its experimental-support warning and printer report,
// the search for nearby printers and the choice among them, and whether other apps can print
// to the chosen printer. Renders from the controller on every change.
class PrinterPage : public QWidget {
 public:
  static constexpr const char* kReportCopied = "Printer report copied";

  // With `systemPrinter`, the "Print from other apps" card tells whether the system printer
  // serves the chosen printer and offers to set it up; without, it only says how things stand
  // on this system.
  PrinterPage(LabelController& controller, EventLoop& loop, SystemPrinter* systemPrinter = nullptr,
              QWidget* parent = nullptr);
  void render();

  QComboBox* modelList() const { return models_; }
  NoticeBars* notices() const { return notices_; }
  frame::NoticeBar* experimentalWarning() const { return warning_; }
  frame::SettingCard* reportCard() const { return report_; }
  QPushButton* copyButton() const { return copy_; }
  frame::SettingCard* chosenCard() const { return chosen_; }
  frame::SettingCard* searchCard() const { return search_; }
  QPushButton* pairingButton() const { return pairing_; }
  SearchButton* searchButton() const { return searchButton_; }
  frame::CardGroup* nearbyGroup() const { return nearby_; }
  frame::SettingCard* otherAppsCard() const { return otherApps_; }
  QPushButton* setUpButton() const { return setUp_; }
  // The nearby printers' cards on screen, in the order found.
  std::vector<frame::SettingCard*> nearbyCards() const;
  // The check mark of a nearby printer's card.
  static QWidget* checkMark(frame::SettingCard* card);

 private:
  // What the page last learnt from the system printer about the chosen printer.
  struct SystemPrinterShown {
    std::optional<SystemPrinterQueue> queue;
    std::optional<SystemPrinterStatus> status;
    std::optional<std::string> failure;
    bool settingUp = false;
    // The last question asked: only its answer is shown.
    int asked = 0;
  };

  void copyReport();
  void renderOtherApps(const std::optional<PrinterDevice>& device, PrinterProfile profile);
  void askSystemPrinter(bool setUp);
  static Task<void> systemPrinterAnswer(QPointer<PrinterPage> self, SystemPrinter& printer,
                                        SystemPrinterQueue queue, bool setUp, int asked);

  LabelController& controller_;
  EventLoop& loop_;
  Subscription listening_;
  frame::FocusKeeper focus_{this};
  PrintSettings shown_;
  std::vector<PrinterDevice> shownFound_;
  NoticeBars* notices_;
  QComboBox* models_;
  frame::NoticeBar* warning_;
  frame::SettingCard* report_;
  QPushButton* copy_;
  frame::SettingCard* chosen_;
  frame::SettingCard* search_;
  QPushButton* pairing_;
  SearchButton* searchButton_;
  frame::CardGroup* nearby_;
  std::vector<frame::SettingCard*> nearbyCards_;
  SystemPrinter* systemPrinter_;
  SystemPrinterShown system_;
  frame::SettingCard* otherApps_;
  QPushButton* setUp_;
};

}  // namespace pellora::ui
