#pragma once

#include <QDBusConnection>
#include <QPixmap>
#include <QWidget>
#include <functional>

#include "app/controller/label_controller.h"
#include "app/services/system_printer/system_printer.h"
#include "app/ui/appearance.h"
#include "app/ui/theme.h"
#include "async/event_loop.h"

namespace pellora::ui {

class AppearanceWatcher;
class DesktopShell;

// The application root: the desktop shell for the one controller, in the light or dark theme
// that follows the desktop's appearance setting at every moment.
class PelloraApp final : public QWidget {
 public:
  struct Options {
    // The bus the desktop's appearance setting is read from.
    QDBusConnection bus = desktopSessionBus();
    // Whether the platform's own palette is dark (used without a portal).
    bool platformDark = false;
    // The application icon ("assets/icon.png").
    QPixmap icon;
    // The system printer the Printer page offers to set up (none: the page only tells).
    SystemPrinter* systemPrinter = nullptr;
  };

  static inline const QString kTitle = QStringLiteral("Pellora");

  PelloraApp(LabelController& controller, EventLoop& loop, Options options,
             QWidget* parent = nullptr);
  ~PelloraApp() override;

  DesktopShell* shell() const { return shell_; }
  Brightness brightness() const { return brightness_; }

  // Puts the theme of `brightness` on the whole application.
  void applyTheme(Brightness brightness);

  // How the platform's own darkness is read when the platform tells of a theme change (by
  // default platformPaletteIsDarkBeneathOurs).
  void setPlatformDarkness(std::function<bool()> read) { platformDarkness_ = std::move(read); }

  // The window edges a press at `pos` (window coordinates) grabs for resizing: the frameless
  // window keeps a 6-pixel border that resizes it through the window system.
  static Qt::Edges resizeEdges(const QPoint& pos, const QSize& window);

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  AppearanceWatcher* appearance_;
  DesktopShell* shell_;
  Brightness brightness_ = Brightness::light;
  std::function<bool()> platformDarkness_;
};

// Whether the platform's palette, as the application has it before ours, is a dark one.
bool platformPaletteIsDark();

// Whether the platform's palette is a dark one while ours is the application's: it is looked at
// for a moment beneath ours (the application palette is reset to the platform's and put back).
bool platformPaletteIsDarkBeneathOurs();

}  // namespace pellora::ui
