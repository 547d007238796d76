/*
 * Brings the application up inside a host's view and takes it down again. start() spawns startUp()
 * on the loop: with --demo it first makes a temporary folder, then in either mode it waits for the
 * view's top-level window, sets up real or virtual printers, and builds the controller on the
 * picker and the root widget on the controller. In the demo, a controller listener turns newly
 * printed bitmaps into PNG files and shows them in a second window. The destructor undoes this
 * from the widgets inwards, so that nothing outlives what it refers to.
 */
#include "app/app_module.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QDir>
#include <QEvent>
#include <QFileDialog>
#include <QVBoxLayout>
#include <QWindow>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iostream>

#include "app/services/bluetooth/qt_low_energy_client.h"
#include "app/services/rendering/preview_png.h"
#include "async/spawn.h"
#include "kelvaro/kelvaro.h"
#include "sim/rig/virtual_bluetooth.h"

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
    // The event arrives once the parent has changed. A view taken out of its parent is its own
    // window() again and is passed over, so the wait goes on.
    if (watched == view_ && event->type() == QEvent::ParentChange && view_->window() != view_) {
      ready_.complete(view_->window());
    }
    return false;
  }

 private:
  QWidget* view_;
  Completer<QWidget*> ready_;
};

// Closes a window when another one closes.
class CloseWith final : public QObject {
 public:
  // The follower owns this filter, so destroying the follower also ends the watch on the leader.
  CloseWith(QWidget* leader, QWidget* follower) : QObject(follower), follower_(follower) {
    leader->installEventFilter(this);
  }

  bool eventFilter(QObject*, QEvent* event) override {
    if (event->type() == QEvent::Close) follower_->close();
    return false;
  }

 private:
  QWidget* follower_;
};

}  // namespace

// The flag may stand at any position but must be the whole argument: "--demo=1" does not match.
bool wantsDemo(const std::vector<std::string>& arguments) {
  for (const std::string& argument : arguments) {
    if (argument == "--demo") return true;
  }
  return false;
}

// Returns the new folder, or nullopt with the reason in `failure`, worded to follow "cannot start:
// " in the message startUp() prints.
std::optional<std::filesystem::path> makeDemoFolder(std::string& failure) {
  std::error_code error;
  const std::filesystem::path temporary = std::filesystem::temp_directory_path(error);
  if (error) {
    failure = "there is no temporary folder (" + error.message() + ")";
    return std::nullopt;
  }
  std::string pattern = (temporary / "pellora-demo-XXXXXX").string();
  // mkdtemp creates the folder and writes its unique name over the X's in place, so it needs a
  // writable buffer, and `pattern` holds the real path afterwards.
  if (::mkdtemp(pattern.data()) == nullptr) {
    failure = "cannot make a folder in " + temporary.string() + " (" + std::strerror(errno) + ")";
    return std::nullopt;
  }
  return std::filesystem::path(pattern);
}

Application::Application(Start start) : start_(std::move(start)) {
  // The per-user data folder is named after the application.
  QCoreApplication::setApplicationName(kApplicationName);
}

Application::~Application() {
  // The widgets go first, as the root was built on a reference to the controller. These pointers
  // turn null when Qt has already deleted the object with its parent, and deleting null does
  // nothing.
  delete demoWindow_.data();
  delete root_.data();
  delete readyWatch_.data();
  // The controller was given references to the picker and the Low Energy client (the demo's or the
  // real one), so it must go before all three members below.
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
  // Kept in a member so that the destructor can remove the watch if the application ends while
  // still waiting here.
  readyWatch_ = new ParentWatch(view, ready);
  QWidget* window = co_await ready;
  delete readyWatch_.data();
  co_return window;
}

void Application::showDemoWindow(QWidget* window) {
  demoWindow_ = new ui::DemoPrinterWindow(QString::fromStdString(demoFolder_.string()));
  demoWindow_->setWindowIcon(window->windowIcon());
  new CloseWith(window, demoWindow_);
  // After the main window has been shown and focused (posted before this), so that it keeps the
  // keyboard and its place is known.
  QPointer<QWidget> main = window;
  // Either window may be destroyed before the posted turn runs, so guarded pointers are captured
  // and tested instead of raw ones.
  QPointer<ui::DemoPrinterWindow> demo = demoWindow_;
  loop_.post([main, demo] {
    if (!main || !demo) return;
    demo->placeBeside(*main);
    demo->show();
  });
}

Task<void> Application::prepareWindow() {
  QWidget* window = co_await windowReady();
  // The shell draws its own title bar.
  window->setWindowFlag(Qt::FramelessWindowHint, true);
  // Only these three bits are cleared; a window that is maximised and active stays active.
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
        // QCoreApplication::exit does nothing before the Qt loop runs, so the call is posted to
        // run inside it.
        loop_.post([] { QCoreApplication::exit(1); });
      }
      co_return;
    }
  }
  co_await prepareWindow();
  QWidget* window = start_.view->window();

  if (demoFolder) {
    demoFolder_ = *demoFolder;
    demo_ = std::make_unique<sim::VirtualBluetooth>(loop_);
    for (const PrinterProfile& profile :
         {PrinterProfile::munbyn, PrinterProfile::phomemo241, PrinterProfile::phomemo520}) {
      demoPrinters_.push_back(demo_->addPrinter(profile));
      const std::string_view model = profile.label();
      demoModels_.push_back(QString::fromUtf8(model.data(), static_cast<qsizetype>(model.size())));
    }
    // One count per printer of the labels already written. demoPrinters_, demoModels_ and
    // demoWritten_ share their index and must stay the same length.
    demoWritten_.assign(demoPrinters_.size(), 0);
    demoData_ = std::make_unique<FixedAppDataFolder>(demoFolder_ / "settings");
    std::cerr << "Pellora demo: virtual printers; printed labels are written to "
              << demoFolder_.string() << std::endl;
  } else {
    lowEnergy_ = std::make_unique<QtLowEnergyClient>(loop_);
    if (start_.messenger) {
      kelvaro::Kelvaro::attach(*start_.messenger);
      // Remembered so that the destructor detaches only what was attached: not in the demo, nor
      // without a messenger.
      kelvaroAttached_ = true;
    }
  }
  picker_ = std::make_unique<QtFilePicker>(loop_, start_.view);
  // The cast gives both branches the same base type, so the result is a reference to the existing
  // client. Exactly one of demo_ and lowEnergy_ is set by now.
  LowEnergyClient& lowEnergy =
      demo_ ? static_cast<LowEnergyClient&>(demo_->lowEnergy()) : *lowEnergy_;
  const AppDataFolder& data = demoData_ ? *demoData_ : static_cast<const AppDataFolder&>(folder_);
  controller_ = std::make_unique<LabelController>(loop_, data, *picker_, lowEnergy);
  if (demo_) demoListening_ = controller_->addListener([this] { writeDemoLabels(); });

  ui::PelloraApp::Options options;
  options.platformDark = ui::platformPaletteIsDark();
  options.icon = QPixmap(QString::fromStdString((start_.assets / "icon.png").string()));
  root_ = new ui::PelloraApp(*controller_, loop_, options);
  auto* layout = start_.view->layout();
  if (layout == nullptr) {
    layout = new QVBoxLayout(start_.view);
    layout->setContentsMargins(0, 0, 0, 0);
  }
  layout->addWidget(root_);
  if (demo_) showDemoWindow(window);

  // Spawned last and not awaited: the root and the demo's listener are already in place when the
  // loaded settings are announced.
  spawn(loop_, controller_->initialize());
}

// Runs after every controller change, so it must cost little when nothing was printed. With 3
// labels printed and demoWritten_ at 1, it writes numbers 002 and 003; the next call finds 3 of 3
// and writes nothing.
void Application::writeDemoLabels() {
  for (std::size_t i = 0; i < demoPrinters_.size(); ++i) {
    const auto& printed = demo_->printed(demoPrinters_[i]);
    while (demoWritten_[i] < printed.size()) {
      // Counted before the work, so a label is taken once. `n` starts at 1 for the file name,
      // hence the index n - 1 below.
      const std::size_t n = ++demoWritten_[i];
      char name[64];
      std::snprintf(name, sizeof name, "%s-%03zu.png", demoPrinters_[i].name.c_str(), n);
      const auto png = encodePreviewPng(printed[n - 1].bitmap());
      std::ofstream out(demoFolder_ / name, std::ios::binary | std::ios::trunc);
      out.write(reinterpret_cast<const char*>(png.data()),
                static_cast<std::streamsize>(png.size()));
      std::cerr << "Pellora demo: " << (demoFolder_ / name).string() << std::endl;
      // Null once the demo window has been destroyed; the files are still written then.
      if (demoWindow_) {
        ui::DemoLabel label;
        label.image.loadFromData(png.data(), static_cast<int>(png.size()), "PNG");
        label.model = demoModels_[i];
        label.time = QDateTime::currentDateTime();
        label.number = static_cast<int>(n);
        demoWindow_->addLabel(label);
      }
    }
  }
}

}  // namespace pellora
