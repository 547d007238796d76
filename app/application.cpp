#include "app/application.h"

#include <QCoreApplication>
#include <QEvent>
#include <QFileDialog>
#include <QVBoxLayout>
#include <QWindow>
#include <iostream>

#include "app/demo.h"
#include "app/services/bluetooth/qt_low_energy_client.h"
#include "app/services/system_printer/linux_system_printer.h"
#include "async/spawn.h"
#include "kelvaro/kelvaro.h"

namespace pellora {
namespace {

// Completes once a widget has been put into a top-level window other than itself.
class ParentWatch final : public QObject {
 public:
  ParentWatch(QWidget* view, Completer<QWidget*> ready)
      : QObject(view), view_(view), ready_(std::move(ready)) {
    view->installEventFilter(this);
  }

  bool eventFilter(QObject* watched, QEvent* event) override {
    if (watched == view_ && event->type() == QEvent::ParentChange && view_->window() != view_) {
      ready_.complete(view_->window());
    }
    return false;
  }

 private:
  QWidget* view_;
  Completer<QWidget*> ready_;
};

}  // namespace

Application::Application(Start start) : start_(std::move(start)) {
  // The per-user data folder is named after the application.
  QCoreApplication::setApplicationName(kApplicationName);
}

Application::~Application() {
  if (demo_) demo_->closeWindow();
  delete root_.data();
  delete readyWatch_.data();
  controller_.reset();
  if (kelvaroAttached_) kelvaro::Kelvaro::detach();
  lowEnergy_.reset();
  demo_.reset();
  picker_.reset();
}

Task<QWidget*> Application::windowReady() {
  QWidget* view = start_.view;
  if (view->window() != view) co_return view->window();
  Completer<QWidget*> ready(loop_);
  readyWatch_ = new ParentWatch(view, ready);
  QWidget* window = co_await ready;
  delete readyWatch_.data();
  co_return window;
}

Task<void> Application::prepareWindow() {
  QWidget* window = co_await windowReady();
  // The shell draws its own title bar.
  window->setWindowFlag(Qt::FramelessWindowHint, true);
  window->setWindowState(window->windowState() &
                         ~(Qt::WindowFullScreen | Qt::WindowMaximized | Qt::WindowMinimized));
  // Logical pixels; the window system applies the screen's pixel ratio.
  window->setMinimumSize(720, 540);
  window->setWindowTitle(ui::PelloraApp::kTitle);
  // Shown and focused on a later turn, not waited for (changing the frame hides a window that
  // was already shown, so this shows it again too).
  QPointer<QWidget> target = window;
  loop_.post([target] {
    if (!target) return;
    target->show();
    target->activateWindow();
    target->raise();
  });
}

void Application::start() {
  spawn(loop_, startUp());
}

Task<void> Application::startUp() {
  std::optional<std::filesystem::path> demoFolder;
  if (wantsDemo(start_.arguments)) {
    // The demo writes its labels and settings only into a folder of its own: without one it
    // does not start.
    std::string failure;
    demoFolder = makeDemoFolder(failure);
    if (!demoFolder) {
      std::cerr << "Pellora demo: cannot start: " << failure
                << ". Set TMPDIR to a folder you can write to." << std::endl;
      if (start_.quit) {
        start_.quit(1);
      } else {
        loop_.post([] { QCoreApplication::exit(1); });
      }
      co_return;
    }
  }
  co_await prepareWindow();
  QWidget* window = start_.view->window();

  if (demoFolder) {
    demo_ = std::make_unique<Demo>(loop_, *demoFolder);
    std::cerr << "Pellora demo: virtual printers; printed labels are written to "
              << demo_->folder().string() << std::endl;
  } else {
    lowEnergy_ = std::make_unique<QtLowEnergyClient>(loop_);
    if (start_.messenger) {
      kelvaro::Kelvaro::attach(*start_.messenger);
      kelvaroAttached_ = true;
    }
  }
  picker_ = std::make_unique<QtFilePicker>(loop_, start_.view);
  LowEnergyClient& lowEnergy = demo_ ? demo_->lowEnergy() : *lowEnergy_;
  const AppDataFolder& data =
      demo_ ? demo_->settingsFolder() : static_cast<const AppDataFolder&>(folder_);
  controller_ = std::make_unique<LabelController>(loop_, data, *picker_, lowEnergy);
  if (demo_) demoListening_ = controller_->addListener([this] { demo_->writeLabels(); });

  ui::PelloraApp::Options options;
  options.platformDark = ui::platformPaletteIsDark();
  options.icon = QPixmap(QString::fromStdString((start_.assets / "icon.png").string()));
#ifndef _WIN32
  // Other apps print through pellora-printer, which keeps its state beside the settings; the
  // demo's virtual printers are not offered to it.
  if (!demo_) {
    systemPrinter_ =
        std::make_unique<LinuxSystemPrinter>(loop_, LinuxSystemPrinter::installed(folder_.path()));
    options.systemPrinter = systemPrinter_.get();
  }
#endif
  root_ = new ui::PelloraApp(*controller_, loop_, options);
  auto* layout = start_.view->layout();
  if (layout == nullptr) {
    layout = new QVBoxLayout(start_.view);
    layout->setContentsMargins(0, 0, 0, 0);
  }
  layout->addWidget(root_);
  if (demo_) demo_->showWindow(window);

  spawn(loop_, controller_->initialize());
}

const std::filesystem::path& Application::demoFolder() const {
  static const std::filesystem::path none;
  return demo_ ? demo_->folder() : none;
}

const std::vector<PrinterDevice>& Application::demoPrinters() const {
  static const std::vector<PrinterDevice> none;
  return demo_ ? demo_->printers() : none;
}

ui::DemoPrinterWindow* Application::demoWindow() const {
  return demo_ ? demo_->window() : nullptr;
}

}  // namespace pellora
