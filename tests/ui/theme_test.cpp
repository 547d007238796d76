// The theme follows the desktop's appearance setting live: a stand-in portal on a private D-Bus
// bus of the test's own switches it between dark and light while the application runs.
#include "app/ui/theme.h"

#include <QCheckBox>
#include <QDBusConnection>
#include <QProcess>
#include <QProcessEnvironment>
#include <QStyle>
#include <QStyleOptionButton>
#include <QTest>
#include <algorithm>
#include <cmath>

#include "app/ui/appearance.h"
#include "app/ui/desktop_shell.h"
#include "app/ui/frame/desktop_style.h"
#include "app/ui/pages/print_page.h"
#include "app/ui/pellora_app.h"
#include "tests/ui/ui_fixture.h"

#ifndef PELLORA_PORTAL_STANDIN
#error "PELLORA_PORTAL_STANDIN names the stand-in portal program"
#endif

namespace pellora::ui {
namespace {

// A private bus with the stand-in portal on it, gone with the object.
class PortalBus {
 public:
  // Blocks until both processes are up. Each failed wait returns early and leaves `ready_` false,
  // so a test has to check `ready()` before it relies on the bus.
  explicit PortalBus(unsigned scheme) {
    daemon_.start(QStringLiteral("dbus-daemon"),
                  {QStringLiteral("--session"), QStringLiteral("--nofork"),
                   QStringLiteral("--print-address")});
    // `readLine` does not wait for data, so the address the daemon prints must have arrived before
    // it is read.
    if (!daemon_.waitForStarted(10000) || !daemon_.waitForReadyRead(10000)) return;
    address_ = QString::fromUtf8(daemon_.readLine()).trimmed();
    // Only the portal's own environment points at the private bus. The test process keeps its
    // environment and reaches the bus by address in `connect()`.
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"), address_);
    portal_.setProcessEnvironment(environment);
    portal_.start(QStringLiteral(PELLORA_PORTAL_STANDIN), {QString::number(scheme)});
    if (!portal_.waitForStarted(10000) || !portal_.waitForReadyRead(10000)) return;
    // The portal's first output line is the handshake: anything but `ready` leaves the object
    // unready.
    ready_ = portal_.readLine().trimmed() == "ready";
  }
  // The order matters: the test's connection is dropped first, then the portal sees the end of its
  // input, and the daemon goes last because both were connected to it. A process that outlasts its
  // five seconds is killed.
  ~PortalBus() {
    QDBusConnection::disconnectFromBus(QStringLiteral("pellora-theme-test"));
    portal_.closeWriteChannel();
    if (!portal_.waitForFinished(5000)) portal_.kill();
    daemon_.terminate();
    if (!daemon_.waitForFinished(5000)) daemon_.kill();
  }

  bool ready() const { return ready_; }
  QDBusConnection connect() const {
    return QDBusConnection::connectToBus(address_, QStringLiteral("pellora-theme-test"));
  }
  // Sends the scheme as one decimal line, so 2 goes out as `2` and a newline. It returns once the
  // bytes are written, not once the application has heard of the change, so callers must wait for
  // the effect.
  void set(unsigned scheme) {
    portal_.write(QByteArray::number(scheme) + '\n');
    portal_.waitForBytesWritten(5000);
  }

 private:
  QProcess daemon_;
  QProcess portal_;
  QString address_;
  bool ready_ = false;
};

// A bus connection that never connects, named for one test and gone with the object.
class NoBus {
 public:
  // Nothing listens at that path, so the connection fails at once. Qt files connections under
  // their name across the whole process, hence a different name for each test.
  explicit NoBus(const QString& name)
      : name_(name),
        connection_(QDBusConnection::connectToBus(QStringLiteral("unix:path=/nonexistent"), name)) {
  }
  // Qt keeps the named entry, even for a failed connection, until it is told to drop it.
  ~NoBus() { QDBusConnection::disconnectFromBus(name_); }
  const QDBusConnection& connection() const { return connection_; }

 private:
  QString name_;
  QDBusConnection connection_;
};

class Theme : public UiTest {};

// Scheme 1 asks for dark and 2 for light. The portal starts at 1, so the first checks cover the
// setting read at startup and the later ones the changes that arrive while running.
TEST_F(Theme, FollowsTheAppearanceSettingLive) {
  PortalBus bus(1);
  ASSERT_TRUE(bus.ready());
  PelloraApp app(controller_, loop_, {bus.connect(), false, QPixmap()});
  EXPECT_EQ(app.brightness(), Brightness::dark);
  EXPECT_TRUE(isDarkPalette(QApplication::palette()));

  bus.set(2);
  // `qWaitFor` runs the event loop while it polls, which lets the D-Bus signal be delivered, and
  // it stops as soon as the condition holds.
  EXPECT_TRUE(QTest::qWaitFor([&] { return app.brightness() == Brightness::light; }, 10000));
  EXPECT_FALSE(isDarkPalette(QApplication::palette()));
  // The highlight differs by theme: the `dark` accent shade on light, the `lighter` one on dark.
  EXPECT_EQ(QApplication::palette().color(QPalette::Highlight), brandAccent().dark);

  bus.set(1);
  EXPECT_TRUE(QTest::qWaitFor([&] { return app.brightness() == Brightness::dark; }, 10000));
  EXPECT_EQ(QApplication::palette().color(QPalette::Highlight), brandAccent().lighter);
}

// The lightness of the most opaque pixels of a picture.
int inkLightness(const QPixmap& pixmap) {
  // This format is not premultiplied, so a translucent pixel keeps the ink's own colour instead of
  // one darkened by its alpha.
  const QImage image = pixmap.toImage().convertToFormat(QImage::Format_ARGB32);
  int best = 0;
  // Stays -1 when the picture is empty or fully transparent; otherwise the result is 0 to 255.
  int lightness = -1;
  for (int y = 0; y < image.height(); ++y) {
    for (int x = 0; x < image.width(); ++x) {
      const QColor c = image.pixelColor(x, y);
      // The strict comparison keeps the first pixel of the highest alpha. With alphas 90, 255, 255
      // the second pixel decides, so soft edges do not count.
      if (c.alpha() > best) {
        best = c.alpha();
        lightness = c.lightness();
      }
    }
  }
  return lightness;
}

TEST_F(Theme, EmptyStateIconIsDrawnAgainInTheNewTheme) {
  // Declared outside the inner block so that the application is destroyed before the connection is
  // dropped.
  const NoBus noBus(QStringLiteral("pellora-no-bus-icon"));
  const QDBusConnection& none = noBus.connection();
  {
    PelloraApp app(controller_, loop_, {none, false, QPixmap()});
    app.show();
    auto* print = static_cast<PrintPage*>(app.shell()->page(DesktopShell::kPrint));
    const QLabel* icon = print->emptyState()->icon();
    app.applyTheme(Brightness::light);
    // Lets any queued repainting happen before the pixmap is read again from the same label.
    QCoreApplication::processEvents();
    EXPECT_LT(inkLightness(icon->pixmap()), 128);
    // Dark on dark would vanish: the icon follows the secondary text colour of the dark theme.
    app.applyTheme(Brightness::dark);
    QCoreApplication::processEvents();
    EXPECT_GT(inkLightness(icon->pixmap()), 128);
  }
}

// The contrast ratio of two colours as the web's accessibility guidelines define it (1 to 21).
double contrast(const QColor& a, const QColor& b) {
  // Each channel is made linear before weighting, and the weights add up to 1, so black gives 0
  // and white 1.
  const auto luminance = [](const QColor& c) {
    const auto channel = [](double v) {
      return v <= 0.03928 ? v / 12.92 : std::pow((v + 0.055) / 1.055, 2.4);
    };
    return 0.2126 * channel(c.redF()) + 0.7152 * channel(c.greenF()) + 0.0722 * channel(c.blueF());
  };
  const double la = luminance(a);
  const double lb = luminance(b);
  // Larger over smaller makes the order of the arguments irrelevant. Black and white give 1.05 /
  // 0.05 = 21, equal colours give 1.
  return (std::max(la, lb) + 0.05) / (std::min(la, lb) + 0.05);
}

// The best contrast any pixel of the check box's indicator has against `against`.
double indicatorContrast(QCheckBox& box, const QColor& against) {
  QStyleOptionButton option;
  // Gives the style the box's size, palette and state, from which it places the indicator.
  option.initFrom(&box);
  const QRect indicator = box.style()->subElementRect(QStyle::SE_CheckBoxIndicator, &option, &box);
  // `grab` renders the widget without it having to be shown.
  const QImage image = box.grab().toImage();
  double best = 1;
  // `bottom()` and `right()` are the last pixels inside the rectangle, hence `<=`.
  for (int y = indicator.top(); y <= indicator.bottom(); ++y) {
    for (int x = indicator.left(); x <= indicator.right(); ++x) {
      best = std::max(best, contrast(image.pixelColor(x, y), against));
    }
  }
  return best;
}

TEST_F(Theme, CheckBoxesStandOutFromThePageTickedOrNotInBothThemes) {
  const NoBus noBus(QStringLiteral("pellora-no-bus-check"));
  const QDBusConnection& none = noBus.connection();
  {
    PelloraApp app(controller_, loop_, {none, false, QPixmap()});
    for (const Brightness b : {Brightness::light, Brightness::dark}) {
      app.applyTheme(b);
      const QPalette page = QApplication::palette();
      // Created after the theme is applied and destroyed within the same pass, so each theme is
      // judged on a fresh box.
      QCheckBox box(QStringLiteral("label.pdf"));
      box.resize(box.sizeHint());
      // User-interface parts need 3:1 against what surrounds them.
      EXPECT_GE(indicatorContrast(box, page.color(QPalette::Window)), 3.0)
          << "unticked, dark: " << (b == Brightness::dark);
      box.setChecked(true);
      EXPECT_GE(indicatorContrast(box, page.color(QPalette::Window)), 3.0)
          << "ticked, dark: " << (b == Brightness::dark);
    }
  }
  // The style's code goes with the window's module: the window takes the style away as it goes.
  EXPECT_EQ(dynamic_cast<DesktopStyle*>(QApplication::style()), nullptr);
}

TEST_F(Theme, WithoutAPortalThePlatformPaletteDecides) {
  const NoBus noBus(QStringLiteral("pellora-no-bus"));
  const QDBusConnection& none = noBus.connection();
  EXPECT_FALSE(none.isConnected());
  EXPECT_TRUE(AppearanceWatcher(none, true).dark());
  EXPECT_FALSE(AppearanceWatcher(none, false).dark());
}

TEST_F(Theme, WithoutAPortalThePlatformsThemeChangesSwitchItLive) {
  const NoBus noBus(QStringLiteral("pellora-no-bus-live"));
  PelloraApp app(controller_, loop_, {noBus.connection(), false, QPixmap()});
  bool platformDark = false;
  app.setPlatformDarkness([&platformDark] { return platformDark; });
  app.resize(1000, 700);
  // `windowHandle()` below is null until the window has been created, which showing it does.
  app.show();
  settle();
  ASSERT_EQ(app.brightness(), Brightness::light);
  // The platform switches its palette and tells the window, as Qt does for a theme change.
  for (const bool dark : {true, false, true}) {
    // Set before the event is sent, because the handler asks for the darkness through the
    // callback.
    platformDark = dark;
    QEvent change(QEvent::ThemeChange);
    QCoreApplication::sendEvent(app.windowHandle(), &change);
    settle();
    EXPECT_EQ(app.brightness(), dark ? Brightness::dark : Brightness::light);
    EXPECT_EQ(
        QApplication::palette().color(QPalette::Window),
        desktopTheme(dark ? Brightness::dark : Brightness::light).palette.color(QPalette::Window));
  }
}

TEST_F(Theme, ThePlatformsPaletteIsReadBeneathOurs) {
  // The offscreen platform's palette is a light one.
  ASSERT_FALSE(platformPaletteIsDarkBeneathOurs());
  // The application palette is shared by the whole process, so it is saved here and restored at
  // the end for the tests that follow.
  const QPalette before = QApplication::palette();
  const QPalette ours = desktopTheme(Brightness::dark).palette;
  QApplication::setPalette(ours);
  // With our dark palette in force the answer must still be the platform's light one.
  EXPECT_FALSE(platformPaletteIsDarkBeneathOurs());
  EXPECT_EQ(QApplication::palette().color(QPalette::Window), ours.color(QPalette::Window))
      << "ours is put back";
  EXPECT_EQ(QApplication::palette().color(QPalette::Highlight), ours.color(QPalette::Highlight));
  QApplication::setPalette(before);
}

TEST_F(Theme, TheAccentSwatchHasTheBrandShades) {
  const AccentSwatch& accent = brandAccent();
  const struct {
    const char* shade;
    QColor colour;
    QRgb argb;
  } shades[] = {{"darkest", accent.darkest, 0xFF7A3006},  {"darker", accent.darker, 0xFF9C3F0A},
                {"dark", accent.dark, 0xFFC4500F},        {"normal", accent.normal, 0xFFD9601A},
                {"light", accent.light, 0xFFEC7631},      {"lighter", accent.lighter, 0xFFFF8F45},
                {"lightest", accent.lightest, 0xFFFFB07F}};
  for (const auto& s : shades) {
    EXPECT_EQ(s.colour.rgba(), s.argb) << s.shade;
  }
}

TEST_F(Theme, SchemeValues) {
  struct Case {
    std::optional<unsigned> scheme;
    bool platformDark;
    bool dark;
  };
  // 1 and 2 override the platform; 0 and no value follow it, as 0 gives dark on a dark platform
  // and light on a light one. The unknown value 7 is expected to give light on a light platform.
  const Case cases[] = {{1u, false, true},  {2u, true, false},          {0u, true, true},
                        {0u, false, false}, {std::nullopt, true, true}, {7u, false, false}};
  for (const Case& c : cases) EXPECT_EQ(darkForScheme(c.scheme, c.platformDark), c.dark);
}

TEST_F(Theme, PaletteRolesOfBothThemes) {
  for (const Brightness b : {Brightness::light, Brightness::dark}) {
    const DesktopTheme theme = desktopTheme(b);
    const QPalette& p = theme.palette;
    EXPECT_EQ(isDarkPalette(p), b == Brightness::dark);
    // Text stands out from the page and the cards; accent text is readable on the accent.
    for (const auto background : {QPalette::Window, QPalette::Base, QPalette::AlternateBase}) {
      // Lightness runs from 0 to 255, so a gap above 150 holds whichever of the two is the
      // lighter.
      EXPECT_GT(std::abs(p.color(QPalette::Text).lightness() - p.color(background).lightness()),
                150);
    }
    EXPECT_GT(std::abs(p.color(QPalette::HighlightedText).lightness() -
                       p.color(QPalette::Highlight).lightness()),
              60);
    EXPECT_NE(p.color(QPalette::PlaceholderText), p.color(QPalette::Text));
  }
}

}  // namespace
}  // namespace pellora::ui
