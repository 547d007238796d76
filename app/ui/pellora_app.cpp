#include "app/ui/pellora_app.h"

#include <QApplication>
#include <QMouseEvent>
#include <QStyle>
#include <QVBoxLayout>
#include <QWindow>

#include "app/ui/appearance.h"
#include "app/ui/desktop_shell.h"
#include "app/ui/frame/desktop_style.h"
#include "app/ui/pages/page_actions.h"
#include "app/ui/pages/print_page.h"
#include "app/ui/pages/printer_page.h"
#include "app/ui/pages/settings_page.h"

namespace pellora::ui {

bool platformPaletteIsDark() {
  return isDarkPalette(QApplication::palette());
}

bool platformPaletteIsDarkBeneathOurs() {
  if (!QCoreApplication::testAttribute(Qt::AA_SetPalette)) return platformPaletteIsDark();
  const QPalette ours = QApplication::palette();
  // An empty palette takes every role from the platform's.
  QApplication::setPalette(QPalette());
  const bool dark = platformPaletteIsDark();
  QApplication::setPalette(ours);
  return dark;
}

PelloraApp::PelloraApp(LabelController& controller, EventLoop& loop, Options options,
                       QWidget* parent)
    : QWidget(parent),
      appearance_(new AppearanceWatcher(options.bus, options.platformDark, this)),
      shell_(new DesktopShell(controller, loop, options.icon)) {
  // The three pages, each rendering the controller on its own, with what the shell offers them.
  const ShellActions actions = shell_->actions();
  const PageActions pageActions{actions.go, actions.printWithChecks};
  shell_->setPage(DesktopShell::kPrint, new PrintPage(controller, loop, pageActions));
  shell_->setPage(DesktopShell::kPrinter, new PrinterPage(controller, loop, options.systemPrinter));
  shell_->setPage(DesktopShell::kSettings, new SettingsPage(controller, loop, [go = actions.go] {
                    go(DesktopShell::kPrint);
                  }));
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->addWidget(shell_);
  setAutoFillBackground(true);
  applyTheme(appearance_->dark() ? Brightness::dark : Brightness::light);
  platformDarkness_ = platformPaletteIsDarkBeneathOurs;
  // Presses anywhere in the window are looked at for the resize border, and the platform's
  // theme-change notifications to it for the darkness of the platform's palette.
  QCoreApplication::instance()->installEventFilter(this);
  appearance_->setOnChanged(
      [this](bool dark) { applyTheme(dark ? Brightness::dark : Brightness::light); });
}

PelloraApp::~PelloraApp() {
  leaveDesktopStyle();
}

Qt::Edges PelloraApp::resizeEdges(const QPoint& pos, const QSize& window) {
  constexpr int kBorder = 6;
  Qt::Edges edges;
  if (pos.x() < kBorder) edges |= Qt::LeftEdge;
  if (pos.x() >= window.width() - kBorder) edges |= Qt::RightEdge;
  if (pos.y() < kBorder) edges |= Qt::TopEdge;
  if (pos.y() >= window.height() - kBorder) edges |= Qt::BottomEdge;
  return edges;
}

bool PelloraApp::eventFilter(QObject* watched, QEvent* event) {
  // The platform tells each top-level window of a theme change (a desktop without the
  // appearance portal switching between light and dark): the darkness is read again.
  if (event->type() == QEvent::ThemeChange && watched == window()->windowHandle() &&
      platformDarkness_) {
    appearance_->setPlatformDark(platformDarkness_());
    return false;
  }
  if (event->type() != QEvent::MouseButtonPress || !watched->isWidgetType()) return false;
  auto* widget = static_cast<QWidget*>(watched);
  QWidget* top = window();
  auto* press = static_cast<QMouseEvent*>(event);
  if (widget->window() != top || press->button() != Qt::LeftButton || top->isMaximized() ||
      top->isFullScreen() || !top->windowHandle()) {
    return false;
  }
  const Qt::Edges edges =
      resizeEdges(top->mapFromGlobal(press->globalPosition().toPoint()), top->size());
  if (edges == Qt::Edges()) return false;
  return top->windowHandle()->startSystemResize(edges);
}

void PelloraApp::applyTheme(Brightness brightness) {
  brightness_ = brightness;
  if (qobject_cast<QApplication*>(QCoreApplication::instance()) != nullptr) {
    useDesktopStyle();
    QApplication::setPalette(desktopTheme(brightness).palette);
  }
  // Widgets that do not take the application palette (this one, once set) follow too.
  setPalette(desktopTheme(brightness).palette);
}

}  // namespace pellora::ui
