/*
 * Lays out the window as a title bar over a row of navigation pane and page stack, and keeps them
 * in step. A choice in the pane or a page's own action ends in go(), which records the index and
 * hands it to pane and stack alike. Controller changes end in refresh(), while size and pane
 * layout changes end in placePane(). The stack starts with placeholders that setPage() swaps out
 * one by one.
 */
#include "app/ui/desktop_shell.h"

#include <QCoreApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPainterPath>
#include <QResizeEvent>
#include <QStackedWidget>
#include <QVBoxLayout>

#include "app/ui/choice_dialog.h"
#include "app/ui/frame/settings_list.h"
#include "app/ui/icons/icons.h"
#include "app/ui/navigation_pane.h"
#include "app/ui/pages/notice_bars.h"
#include "app/ui/printer_status.h"
#include "app/ui/title_bar.h"
#include "async/spawn.h"

namespace pellora::ui {
namespace {

// The layer the pages lie on: a shade between the window and the cards, with a rounded top-left
// corner and a hairline edge, as desktop apps draw their content area beside the pane.
class ContentLayer final : public QWidget {
 public:
  using QWidget::QWidget;

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const QColor window = palette().color(QPalette::Window);
    const QColor card = palette().color(QPalette::Base);
    // Each channel is the midpoint of the two colours, rounded down: 240 and 255 give 247.
    const QColor fill((window.red() + card.red()) / 2, (window.green() + card.green()) / 2,
                      (window.blue() + card.blue()) / 2);
    QPainterPath path;
    const qreal r = 8;
    // The box runs 8 pixels past the right and bottom, so those edges and their corners are
    // clipped away and only the top-left corner shows rounded.
    const QRectF box = QRectF(rect()).adjusted(0.5, 0.5, r, r);
    path.addRoundedRect(box, r, r);
    painter.fillPath(path, fill);
    painter.setPen(QPen(palette().color(QPalette::Mid), 1));
    painter.drawPath(path);
  }
};

// An empty optional equals no string, so it falls through to Print like an unknown key.
int pageForKey(const std::optional<std::string>& key) {
  if (key == "printer") return DesktopShell::kPrinter;
  if (key == "settings") return DesktopShell::kSettings;
  return DesktopShell::kPrint;
}

}  // namespace

QWidget* makePlaceholderPage(LabelController& controller, const QString& title, bool messages) {
  return new frame::SettingsList(title, new NoticeBars(controller, messages));
}

DesktopShell::DesktopShell(LabelController& controller, EventLoop& loop, QPixmap appIcon,
                           std::optional<std::string> initialPage, QWidget* parent)
    : QWidget(parent),
      controller_(controller),
      loop_(loop),
      selected_(pageForKey(initialPage)),
      titleBar_(new TitleBar(appIcon, QStringLiteral("Pellora"))),
      rail_(new QWidget),
      navigation_(new NavigationPane(this)),
      stack_(new QStackedWidget) {
  auto* column = new QVBoxLayout(this);
  column->setContentsMargins(0, 0, 0, 0);
  column->setSpacing(0);
  column->addWidget(titleBar_);
  auto* row = new QHBoxLayout;
  row->setContentsMargins(0, 0, 0, 0);
  row->setSpacing(0);
  // Only the rail takes part in the layout. The pane is a free child that placePane() positions
  // over it.
  row->addWidget(rail_);
  auto* layer = new ContentLayer;
  auto* layerColumn = new QVBoxLayout(layer);
  // One pixel at the left and top keeps the page from covering the layer's hairline edge.
  layerColumn->setContentsMargins(1, 1, 0, 0);
  layerColumn->addWidget(stack_);
  row->addWidget(layer, 1);
  column->addLayout(row, 1);

  // Entries must be added in the order of kPrint, kPrinter and kSettings, because their positions
  // serve as page indexes.
  navigation_->addEntry(glyph::print, QStringLiteral("Print"));
  navigation_->addEntry(glyph::bluetooth, QStringLiteral("Printer"));
  navigation_->addEntry(glyph::settings, QStringLiteral("Settings"));
  navigation_->setCurrent(selected_);
  navigation_->setOnSelected([this](int index) { go(index); });
  navigation_->setOnLayoutChanged([this] { placePane(); });
  // Presses anywhere in the window are looked at to close a pane opened over the content.
  QCoreApplication::instance()->installEventFilter(this);

  const QString titles[] = {QStringLiteral("Print"), QStringLiteral("Printer"),
                            QStringLiteral("Settings")};
  for (int i = 0; i < 3; ++i) {
    QWidget* placeholder = makePlaceholderPage(controller_, titles[i], i != kSettings);
    pages_[static_cast<std::size_t>(i)] = placeholder;
    stack_->addWidget(placeholder);
  }
  stack_->setCurrentIndex(selected_);

  listening_ = controller_.addListener([this] { refresh(); });
  refresh();
}

// The new page goes in first, pushing the old one up a place: 0, new, old, 2 becomes 0, new, 2.
// Removing a widget from the stack doesn't delete it, hence the explicit delete, and the current
// index is set again because both steps can shift it.
void DesktopShell::setPage(int index, QWidget* page) {
  QWidget*& slot = pages_.at(static_cast<std::size_t>(index));
  QWidget* old = slot;
  slot = page;
  stack_->insertWidget(index, page);
  stack_->removeWidget(old);
  delete old;
  stack_->setCurrentIndex(selected_);
}

void DesktopShell::go(int index) {
  if (index < 0 || index > kSettings) return;
  selected_ = index;
  navigation_->setCurrent(index);
  stack_->setCurrentIndex(index);
}

// Both callbacks capture the shell itself, so they must not be called after it is destroyed.
ShellActions DesktopShell::actions() {
  return {[this](int index) { go(index); },
          [this] { spawn(loop_, printWithChecks(loop_, this, controller_)); }};
}

void DesktopShell::refresh() {
  const int selectedPages = controller_.selectedCount();
  navigation_->entry(kPrint)->setBadge(selectedPages >= 1 ? selectedPages : 0);
  NavigationEntry* printer = navigation_->entry(kPrinter);
  const QString status = printerStatus(controller_);
  printer->setSecondLine(status);
  printer->setAccessibleName(QStringLiteral("Printer, ") + status);
}

void DesktopShell::resizeEvent(QResizeEvent* event) {
  QWidget::resizeEvent(event);
  // The pane learns the width first, since placePane() reads its sizes.
  navigation_->setWindowWidth(event->size().width());
  placePane();
}

void DesktopShell::placePane() {
  rail_->setFixedWidth(navigation_->railWidth());
  // bottom() is the last row inside the title bar, so a bar 40 pixels high gives 39 and the pane
  // starts at 40.
  const int top = titleBar_->geometry().bottom() + 1;
  const int available = std::max(0, height() - top);
  navigation_->setGeometry(0, top, navigation_->width(), navigation_->heightIn(available));
  navigation_->raise();
}

bool DesktopShell::eventFilter(QObject* watched, QEvent* event) {
  // A press anywhere else in the window closes a pane opened over the content.
  if (event->type() == QEvent::MouseButtonPress && navigation_->overContent() &&
      watched->isWidgetType()) {
    auto* widget = static_cast<QWidget*>(watched);
    // Presses in other windows and on the pane itself leave it open. The filter returns false in
    // every case, so the press still reaches its target.
    if (isAncestorOf(widget) && widget != navigation_ && !navigation_->isAncestorOf(widget)) {
      navigation_->closeOverContent();
    }
  }
  return false;
}

}  // namespace pellora::ui
