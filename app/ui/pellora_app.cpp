#include "app/ui/pellora_app.h"

#include <QApplication>
#include <QStyle>
#include <QStyleFactory>
#include <QVBoxLayout>

#include "app/ui/appearance.h"
#include "app/ui/desktop_shell.h"

namespace pellora::ui {

bool platformPaletteIsDark() { return isDarkPalette(QApplication::palette()); }

PelloraApp::PelloraApp(LabelController& controller, EventLoop& loop, Options options, QWidget* parent)
    : QWidget(parent),
      appearance_(new AppearanceWatcher(options.bus, options.platformDark, this)),
      shell_(new DesktopShell(controller, loop, options.icon)) {
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->addWidget(shell_);
  setAutoFillBackground(true);
  applyTheme(appearance_->dark() ? Brightness::dark : Brightness::light);
  appearance_->setOnChanged([this](bool dark) { applyTheme(dark ? Brightness::dark : Brightness::light); });
}

PelloraApp::~PelloraApp() = default;

void PelloraApp::applyTheme(Brightness brightness) {
  brightness_ = brightness;
  if (auto* app = qobject_cast<QApplication*>(QCoreApplication::instance())) {
    // The desktop look: Fusion draws the standard controls from the palette.
    if (!app->style() || app->style()->name().compare(QLatin1String("fusion"), Qt::CaseInsensitive) != 0) {
      app->setStyle(QStyleFactory::create(QStringLiteral("Fusion")));
    }
    QApplication::setPalette(desktopTheme(brightness).palette);
  }
  // Widgets that do not take the application palette (this one, once set) follow too.
  setPalette(desktopTheme(brightness).palette);
}

}  // namespace pellora::ui
