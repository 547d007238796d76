#include "runner/host_window.h"

#include <QCloseEvent>
#include <QCoreApplication>
#include <QIcon>
#include <QTimer>
#include <QVBoxLayout>
#include <iostream>

#include "plugin/kelvaro_plugin_c_api.h"

namespace pellora::runner {
namespace {

// Message numbers of the desktop window system that the host hands to the engine.
constexpr std::uint32_t kDestroyMessage = 0x0002;
constexpr std::uint32_t kSizeMessage = 0x0005;
constexpr std::uint32_t kActivateMessage = 0x0006;
constexpr std::uint32_t kDpiChangedMessage = 0x02E0;

}  // namespace

HostWindow::HostWindow(EventLoop& loop, engine::Project project)
    : loop_(loop), project_(std::move(project)) {
  setAttribute(Qt::WA_DeleteOnClose, false);
}

HostWindow::~HostWindow() {
  onDestroyed();
}

bool HostWindow::create(const QString& title, QPoint origin, QSize size) {
  onDestroyed();
  setWindowTitle(title);
  const QString icon = QString::fromStdString((project_.assetsFolder() / "icon.png").string());
  setWindowIcon(QIcon(icon));
  // Logical pixels: Qt scales them by the screen's device pixel ratio.
  setGeometry(QRect(origin, size));
  return onCreated();
}

bool HostWindow::onCreated() {
  std::string reason;
  viewController_ = engine::ViewController::create(loop_, width(), height(), project_, reason);
  if (!viewController_ || !viewController_->engine() || !viewController_->view()) {
    viewController_.reset();
    std::cerr << "Failed to create view controller." << std::endl;
    if (!reason.empty()) std::cerr << "pellora: " << reason << std::endl;
    return false;
  }
  registerPlugins(*viewController_->engine());
  attachContent(viewController_->view());
  viewController_->engine()->setNextFrameCallback([this] {
    if (!isVisible()) showNormal();
    activateWindow();
  });
  viewController_->forceRedraw();
  return true;
}

void HostWindow::registerPlugins(engine::Engine& engine) {
  // The plug-ins in their order. On this platform the PDF rasteriser (a helper process of the
  // application), screen information (QScreen), the Low Energy client (Qt Bluetooth) and window
  // management (the window itself, through Qt) are the application's own Qt facilities and
  // need no registration; the classic-Bluetooth plug-in does.
  if (engine::PluginRegistrar* registrar = engine.registrarForPlugin("KelvaroPluginCApi")) {
    KelvaroPluginCApiRegisterWithRegistrar(registrar->ref());
  }
}

void HostWindow::attachContent(QWidget* content) {
  auto* column = static_cast<QVBoxLayout*>(layout());
  if (column == nullptr) {
    column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
  }
  column->addWidget(content);
  content->setFocus();
}

void HostWindow::onDestroyed() {
  // The application, the plug-ins and the view go with the view controller.
  viewController_.reset();
}

bool HostWindow::offerMessage(std::uint32_t message, engine::WParam wparam, engine::LParam lparam) {
  if (!viewController_) return false;
  return viewController_->handleTopLevelWindowProc(message, wparam, lparam).has_value();
}

bool HostWindow::event(QEvent* event) {
  switch (event->type()) {
    case QEvent::Show:
      offerMessage(engine::kShowWindowMessage, 1, 0);
      break;
    case QEvent::Resize:
      offerMessage(kSizeMessage, 0,
                   static_cast<engine::LParam>((height() << 16) | (width() & 0xFFFF)));
      break;
    case QEvent::WindowActivate:
      if (!offerMessage(kActivateMessage, 1, 0) && viewController_ && viewController_->view() &&
          !viewController_->view()->isAncestorOf(focusWidget())) {
        viewController_->view()->setFocus();
      }
      break;
    case QEvent::ScreenChangeInternal:
      offerMessage(kDpiChangedMessage, 0, 0);
      break;
    case QEvent::ThemeChange:
      // The desktop's look changed, its fonts among it: the engine takes them anew.
      if (!offerMessage(engine::kFontChangeMessage, 0, 0) && viewController_) {
        viewController_->engine()->reloadSystemFonts();
      }
      break;
    default:
      break;
  }
  return QWidget::event(event);
}

void HostWindow::closeEvent(QCloseEvent* event) {
  event->accept();
  offerMessage(kDestroyMessage, 0, 0);
  // The window is torn down on the next turn of the loop, never inside the event that closes
  // it (a caption button of the application may be the one that is closing it).
  QTimer::singleShot(0, this, [this] {
    onDestroyed();
    if (quitOnClose_) QCoreApplication::exit(0);
  });
}

}  // namespace pellora::runner
