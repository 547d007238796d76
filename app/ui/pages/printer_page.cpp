/*
 * Shows which printer model and device are chosen, and lets the user change them, search for
 * printers and set the printer up for other apps. Most of what is shown comes from the controller:
 * a click starts a task there, and the listener calls render() when something has changed. The
 * state of the system printer is the page's own, kept in system_: render() notices that the chosen
 * printer has changed, askSystemPrinter() sends a numbered question, and systemPrinterAnswer()
 * stores the reply and renders again. Tasks can outlast the page, so the code that runs later
 * holds it through a QPointer.
 */
#include "app/ui/pages/printer_page.h"

#include <QBoxLayout>
#include <QClipboard>
#include <QGuiApplication>

#include "app/core/print_problem.h"
#include "app/ui/frame/drop_down_list.h"
#include "app/ui/frame/settings_list.h"
#include "app/ui/frame/styles.h"
#include "app/ui/frame/transient_notice.h"
#include "app/ui/icons/icons.h"
#include "app/ui/pages/page_text.h"
#include "async/spawn.h"

namespace pellora::ui {

// The texts that speak of the desktop system: on Windows they name it, elsewhere they say the
// same without naming a system they are not on.
namespace {
namespace systemText {
#ifdef _WIN32
QString pairFirst() {
  return QStringLiteral(
      "Pair the printer in Windows Bluetooth settings first. Close Labelife on your other "
      "devices.");
}
QString otherAppsTitle() {
  return QStringLiteral("Not available on Windows yet");
}
QString otherAppsText() {
  return QStringLiteral(
      "Pellora prints the PDFs and images you add in Print. It doesn\u2019t add a printer to "
      "Windows.");
}
#else
QString pairFirst() {
  return QStringLiteral(
      "Pair the printer in Bluetooth settings first. Close Labelife on your other devices.");
}
QString otherAppsTitle() {
  return QStringLiteral("Not set up from here yet");
}
// The system printer exists (pellora-printer) but this window cannot set it up yet: say how.
QString otherAppsText() {
  return QStringLiteral(
      "Pellora prints the PDFs and images you add in Print. To print from other apps, add this "
      "printer to pellora-printer, the system printer that comes with Pellora (man "
      "pellora-printer).");
}
#endif
}  // namespace systemText
}  // namespace

namespace {

// The row in the model list equals the position in PrinterProfile::all(), because the constructor
// adds the rows in that order. Sorting or filtering the list would break this and the lookup in
// the activated handler.
int modelIndex(const PrinterProfile& profile) {
  return indexIn(PrinterProfile::all(), profile);
}

// The check mark at the right of the chosen nearby printer.
class CheckMark : public QLabel {
 public:
  CheckMark() {
    // PrinterPage::checkMark() finds the mark in its card by this name, so the two strings must
    // stay the same.
    setObjectName(QStringLiteral("checkMark"));
    setFixedSize(16, 16);
    setAccessibleName(QStringLiteral("Selected"));
    paint();
  }

 protected:
  void changeEvent(QEvent* event) override {
    if (event->type() == QEvent::PaletteChange) paint();
    QLabel::changeEvent(event);
  }

 private:
  // The icon has the highlight colour drawn into it, so it is made again when the palette changes.
  // Without an icon for the glyph, a plain check character takes its place, coloured through the
  // foreground role.
  void paint() {
    const QIcon icon = glyphIcon(glyph::checkMark, palette().color(QPalette::Highlight), 16);
    if (icon.isNull()) {
      setText(QStringLiteral("\u2713"));
      setForegroundRole(QPalette::Highlight);
    } else {
      setPixmap(icon.pixmap(16, 16));
    }
  }
};

}  // namespace

// The ring is a child of the button but in no layout, so placeRing() has to position it by hand.
SearchButton::SearchButton(QWidget* parent)
    : QPushButton(parent), ring_(new frame::ProgressRing(16, 2, this)) {
  ring_->hide();
  setMinimumWidth(120);
}

void SearchButton::setSearching(bool searching, bool again) {
  ring_->setVisible(searching);
  if (searching) {
    // Spaces in front of the text make room for the ring.
    setText(QStringLiteral("     Searching\u2026"));
    // The accessible name leaves out the padding spaces, which are there only for the eye.
    setAccessibleName(QStringLiteral("Searching\u2026"));
    // The ring's place depends on the text width, which has just changed without a resize event.
    placeRing();
  } else {
    const QString label = again ? QStringLiteral("Search again") : QStringLiteral("Search");
    setText(label);
    setAccessibleName(label);
  }
}

// The text is centred and its leading spaces count towards its width, so the ring lands on those
// spaces. In a button 120 wide with text 80 wide, x is (120 - 80) / 2 - 2 = 18.
void SearchButton::placeRing() {
  const int textWidth = fontMetrics().horizontalAdvance(text());
  ring_->move((width() - textWidth) / 2 - 2, (height() - ring_->height()) / 2);
}

void SearchButton::resizeEvent(QResizeEvent* event) {
  QPushButton::resizeEvent(event);
  placeRing();
}

// Builds the groups from top to bottom: model, connection, nearby printers, other apps. Texts that
// depend on the state are left empty here and filled by the render() at the end. `systemPrinter`
// may be null, and is kept as a plain pointer that the page does not own.
PrinterPage::PrinterPage(LabelController& controller, EventLoop& loop, SystemPrinter* systemPrinter,
                         QWidget* parent)
    : QWidget(parent),
      controller_(controller),
      loop_(loop),
      notices_(new NoticeBars(controller, true)),
      models_(new frame::DropDownList),
      warning_(new frame::NoticeBar(frame::NoticeBar::Severity::warning)),
      report_(new frame::SettingCard(
          glyph::copy, QStringLiteral("Printer report"),
          QStringLiteral(
              "What the printer answered, and the last result. Paste it in your reply."))),
      copy_(new QPushButton(QStringLiteral("Copy"))),
      chosen_(new frame::SettingCard(glyph::completed, QString(), QString())),
      search_(new frame::SettingCard(glyph::search, QString(), QString())),
      pairing_(new QPushButton(QStringLiteral("Bluetooth settings"))),
      searchButton_(new SearchButton),
      nearby_(new frame::CardGroup(QStringLiteral("Nearby printers"), false)),
      systemPrinter_(systemPrinter),
      otherApps_(new frame::SettingCard(glyph::info, systemText::otherAppsTitle(),
                                        systemText::otherAppsText())),
      setUp_(new QPushButton) {
  setBackgroundRole(QPalette::Window);
  setAutoFillBackground(true);
  auto* list = new frame::SettingsList(QStringLiteral("Printer"), notices_);
  auto* outer = new QVBoxLayout(this);
  outer->setContentsMargins(0, 0, 0, 0);
  outer->addWidget(list);

  // Model.
  for (const PrinterProfile& profile : PrinterProfile::all())
    models_->addItem(text(profile.label()));
  models_->setAccessibleName(QStringLiteral("Printer model"));
  // activated comes only from a choice by the user, not from setCurrentIndex(), so render() can
  // move the selection without saving the settings again.
  connect(models_, &QComboBox::activated, this, [this](int index) {
    const auto all = PrinterProfile::all();
    if (index < 0 || static_cast<std::size_t>(index) >= all.size()) return;
    const PrinterProfile chosen = all[static_cast<std::size_t>(index)];
    // The new settings are a copy of those last rendered with only the profile replaced, so the
    // other choices are kept.
    spawn(loop_, controller_.updateSettings(shown_.copyWith({.profile = chosen})));
  });
  auto* modelCard = new frame::SettingCard(
      glyph::print, QStringLiteral("Printer model"),
      QStringLiteral("Choose the exact model shown on the printer\u2019s label."));
  modelCard->addTrailing(models_);
  warning_->setTitle(QStringLiteral("Experimental support"));
  warning_->setText(QStringLiteral(
      "This profile still needs a test on a real printer. Start with one test label."));
  copy_->setAccessibleName(QStringLiteral("Copy"));
  report_->addTrailing(copy_);
  connect(copy_, &QPushButton::clicked, this, [this] { copyReport(); });
  auto* model = new frame::CardGroup(QStringLiteral("Model"), true);
  model->addCard(modelCard);
  model->addCard(warning_);
  model->addCard(report_);
  list->addToColumn(model);

  // Connection.
  chosen_->setIconRole(QPalette::Highlight);
  search_->addTrailing(pairing_);
  search_->addTrailing(searchButton_);
  connect(pairing_, &QPushButton::clicked, this,
          [this] { spawn(loop_, controller_.openPairing()); });
  connect(searchButton_, &QPushButton::clicked, this,
          [this] { spawn(loop_, controller_.findPrinters()); });
  auto* connection = new frame::CardGroup(QStringLiteral("Connection"), false);
  connection->addCard(chosen_);
  connection->addCard(search_);
  list->addToColumn(connection);

  list->addToColumn(nearby_);

  auto* other = new frame::CardGroup(QStringLiteral("Print from other apps"), false);
  otherApps_->addTrailing(setUp_);
  // Without a system printer the button stays hidden, since renderOtherApps() then returns before
  // it touches the card.
  setUp_->hide();
  // The same request serves "Set up", "Start" and "Try again".
  connect(setUp_, &QPushButton::clicked, this, [this] { askSystemPrinter(true); });
  other->addCard(otherApps_);
  list->addToColumn(other);

  frame::useControlHeights(this);
  listening_ = controller_.addListener([this] { render(); });
  render();
}

std::vector<frame::SettingCard*> PrinterPage::nearbyCards() const {
  std::vector<frame::SettingCard*> shown;
  // isHidden() tells whether the card itself was hidden. isVisible() would also be false for each
  // card while the page is off screen.
  for (frame::SettingCard* card : nearbyCards_) {
    if (!card->isHidden()) shown.push_back(card);
  }
  return shown;
}

QWidget* PrinterPage::checkMark(frame::SettingCard* card) {
  return card->findChild<QWidget*>(QStringLiteral("checkMark"));
}

void PrinterPage::render() {
  const bool blockedNow = controller_.busy() || controller_.searching();
  focus_.before(blockedNow);
  const LabelController& c = controller_;
  // Kept for the model list's handler, which builds the next settings from this copy.
  shown_ = c.settings();
  const PrinterProfile profile = shown_.profile();
  const bool experimental = profile.classic();
  const bool blocked = c.busy() || c.searching();
  const auto device = c.device();
  notices_->render();

  // Rows are compared first, so the list is touched only when the model differs.
  if (models_->currentIndex() != modelIndex(profile)) models_->setCurrentIndex(modelIndex(profile));
  models_->setEnabled(!blocked);
  warning_->setVisible(experimental);
  // The report needs both an experimental profile and something to report; with either missing the
  // card is hidden.
  report_->setVisible(experimental && c.printerReport().has_value());

  chosen_->setVisible(device.has_value());
  if (device) {
    chosen_->setTitle(text(profile.label()));
    chosen_->setSubtitle(QStringLiteral("%1 \u00B7 connects when you print")
                             .arg(QString::fromStdString(device->name)));
  }
  search_->setTitle(device ? QStringLiteral("Another printer") : QStringLiteral("Find my printer"));
  search_->setSubtitle(
      experimental
          ? systemText::pairFirst()
          : QStringLiteral("Turn on the printer and keep it nearby. You don\u2019t need to pair it "
                           "in Bluetooth settings. Close other printing apps."));
  pairing_->setVisible(experimental);
  pairing_->setEnabled(!blocked);
  searchButton_->setEnabled(!blocked);
  // A device already chosen turns the label from "Search" into "Search again".
  searchButton_->setSearching(c.searching(), device.has_value());

  // Nearby printers: one card per printer found, reused in place.
  const auto& found = c.found();
  nearby_->setVisible(!found.empty());
  // Cards are added when there are too few and are not removed, so the vector grows to the longest
  // result so far.
  while (nearbyCards_.size() < found.size()) {
    const std::size_t index = nearbyCards_.size();
    auto* card = new frame::SettingCard(glyph::print, QString(), QString());
    card->addTrailing(new CheckMark);
    // The card captures its position, not a printer, because a later search may put another
    // printer in the same card. The list is read at the time of the press, and the bounds check
    // covers a list that has become shorter.
    card->setOnPressed([this, index] {
      const auto& now = controller_.found();
      if (index < now.size()) spawn(loop_, controller_.selectDevice(now[index]));
    });
    nearby_->addCard(card);
    nearbyCards_.push_back(card);
  }
  // After a search that found 5 printers and then one that found 2, cards 0 and 1 are filled again
  // and cards 2 to 4 are hidden.
  for (std::size_t i = 0; i < nearbyCards_.size(); ++i) {
    frame::SettingCard* card = nearbyCards_[i];
    card->setVisible(i < found.size());
    if (i >= found.size()) continue;
    // Ids are compared because two printers can carry the same name.
    const bool selected = device && device->id == found[i].id;
    card->setTitle(QString::fromStdString(found[i].name));
    card->setSubtitle(selected ? QStringLiteral("Selected for this model")
                               : QStringLiteral("Select this printer"));
    card->setPressEnabled(!blocked);
    card->setEnabled(!blocked);
    checkMark(card)->setVisible(selected);
  }
  renderOtherApps(device, profile);
  focus_.after(blockedNow);
}

// Works out title, subtitle and button text from the device, its queue and the last answer. With
// no system printer the card keeps the texts given in the constructor.
void PrinterPage::renderOtherApps(const std::optional<PrinterDevice>& device,
                                  PrinterProfile profile) {
  if (systemPrinter_ == nullptr) return;
  const auto queue = device ? systemPrinterQueue(profile, *device) : std::nullopt;
  if (queue != system_.queue) {
    // Another printer (or model) is chosen: what was learnt of the last one no longer holds.
    system_ = SystemPrinterShown{queue, std::nullopt, std::nullopt, false, system_.asked};
    if (queue) askSystemPrinter(false);
  }
  const QString printer = device ? QString::fromStdString(device->name) : QString();
  QString title;
  QString subtitle;
  QString action;
  // The first case that fits wins, and the order matters. A failed question leaves the status
  // empty, so the failure has to be tested before the missing status, or the card would stay at
  // "Checking". The later cases read the status and its queue, which the earlier ones have shown
  // to be present.
  if (!device) {
    title = QStringLiteral("No printer chosen yet");
    subtitle = QStringLiteral(
        "Find your printer above. Then you can set it up here, and every app can print to it.");
  } else if (!queue) {
    title = QStringLiteral("Can\u2019t be set up for this printer");
    subtitle = QStringLiteral("Only a printer found over Bluetooth can be added for other apps.");
  } else if (system_.failure) {
    title = QStringLiteral("Not set up");
    subtitle = QString::fromStdString(*system_.failure);
    action = QStringLiteral("Try again");
  } else if (!system_.status) {
    title = QStringLiteral("Checking the system printer\u2026");
    subtitle = QStringLiteral("Other apps print to %1 through pellora-printer.").arg(printer);
  } else if (!system_.status->queue) {
    title = QStringLiteral("Not set up for this printer");
    subtitle = QStringLiteral(
                   "Set up %1 as a system printer, and every app\u2019s print dialog offers it.")
                   .arg(printer);
    action = QStringLiteral("Set up");
  } else if (!system_.status->running) {
    title = QStringLiteral("Set up, not running");
    subtitle = QStringLiteral("Start pellora-printer to print to \u201C%1\u201D from other apps.")
                   .arg(QString::fromStdString(*system_.status->queue));
    action = QStringLiteral("Start");
  } else {
    title = QStringLiteral("Ready in other apps");
    subtitle = QStringLiteral("Choose \u201C%1\u201D in any app\u2019s print dialog.")
                   .arg(QString::fromStdString(*system_.status->queue));
  }
  // Replaces whatever action the state gave. After "Start" the title stays "Set up, not running"
  // while the button says "Setting up…"; after "Try again" the failure is cleared, so the title
  // goes back to "Checking the system printer…".
  if (system_.settingUp) action = QStringLiteral("Setting up\u2026");
  otherApps_->setTitle(title);
  otherApps_->setSubtitle(subtitle);
  // An empty action means there is nothing for the user to do, as while checking or when all is
  // ready.
  setUp_->setVisible(!action.isEmpty());
  setUp_->setText(action);
  setUp_->setAccessibleName(action);
  setUp_->setEnabled(!system_.settingUp);
}

// Asks for the status, or for a set-up when `setUp` is true. Nothing is sent without a queue or
// while a set-up is under way. A status check does not set settingUp, so the user can start a
// set-up before its answer is in.
void PrinterPage::askSystemPrinter(bool setUp) {
  if (systemPrinter_ == nullptr || !system_.queue || system_.settingUp) return;
  system_.settingUp = setUp;
  if (setUp) system_.failure.reset();
  // Each question takes a new number, which makes earlier ones stale: if status check 4 is still
  // open when the set-up goes out as 5, answer 4 is dropped on arrival.
  spawn(loop_, systemPrinterAnswer(this, *systemPrinter_, *system_.queue, setUp, ++system_.asked));
  // The button shows the set-up under way (a status check shows from render itself).
  if (setUp) render();
}

// Static, with the page in a QPointer, because the page can be destroyed while the task waits. The
// queue is taken by value and so lives as long as the task, but `printer` is a reference and must
// outlive it.
Task<void> PrinterPage::systemPrinterAnswer(QPointer<PrinterPage> self, SystemPrinter& printer,
                                            SystemPrinterQueue queue, bool setUp, int asked) {
  std::optional<SystemPrinterStatus> status;
  std::optional<std::string> failure;
  try {
    // Two awaits rather than one of a conditional: GCC 12 destroys the task of a conditional
    // operand twice.
    if (setUp) {
      status = co_await printer.setUp(queue);
    } else {
      status = co_await printer.status(queue);
    }
  } catch (const PrintProblem& problem) {
    // The message of a PrintProblem is shown to the user as it is; other exceptions get one
    // general sentence.
    failure = problem.message();
  } catch (const std::exception&) {
    failure = "The system printer couldn\u2019t be reached.";
  }
  // The page may be gone, or have asked again (or about another printer) by now.
  if (!self || self->system_.asked != asked) co_return;
  // Cleared before render(), which would otherwise keep the button disabled with "Setting up…".
  self->system_.settingUp = false;
  // Both are overwritten, so a success clears an old failure and a failure clears an old status.
  self->system_.status = status;
  self->system_.failure = failure;
  self->render();
}

// The report is read again at the click, and nothing is copied or announced if there is none by
// then.
void PrinterPage::copyReport() {
  const auto report = controller_.printerReport();
  if (!report) return;
  QGuiApplication::clipboard()->setText(QString::fromStdString(*report));
  // The notice comes once the copy is done, and only if the page is still on screen.
  QPointer<PrinterPage> self(this);
  // The posted function runs later from the loop, so it tests the QPointer before using the page.
  loop_.post([self] {
    if (self && self->isVisible()) {
      frame::TransientNotice::show(self->window(), self->loop_, QString::fromUtf8(kReportCopied));
    }
  });
}

}  // namespace pellora::ui
