/*
 * Builds the light and dark themes from a set of greys and one shade of the accent swatch, and
 * derives the fonts of the type ramp. desktopTheme() goes from a brightness to a theme; themeFor()
 * goes the other way, from a widget's palette to the matching theme, judging by the window colour.
 * Painting code therefore needs no more than its palette to find the extra colours.
 */
#include "app/ui/theme.h"

namespace pellora::ui {

const AccentSwatch& brandAccent() {
  // Filled by position, from darkest to lightest. The third entry is the accent of the light
  // theme, the sixth that of the dark one.
  static const AccentSwatch swatch{QColor::fromRgba(0xFF7A3006), QColor::fromRgba(0xFF9C3F0A),
                                   QColor::fromRgba(0xFFC4500F), QColor::fromRgba(0xFFD9601A),
                                   QColor::fromRgba(0xFFEC7631), QColor::fromRgba(0xFFFF8F45),
                                   QColor::fromRgba(0xFFFFB07F)};
  return swatch;
}

// Replaces the size and weight and keeps the rest of the base font, such as its family.
QFont typeFont(TypeStyle style, const QFont& base) {
  QFont font = base;
  switch (style) {
    case TypeStyle::caption:
      font.setPixelSize(12);
      font.setWeight(QFont::Normal);
      break;
    case TypeStyle::body:
      font.setPixelSize(14);
      font.setWeight(QFont::Normal);
      break;
    case TypeStyle::bodyStrong:
      font.setPixelSize(14);
      font.setWeight(QFont::DemiBold);
      break;
    case TypeStyle::subtitle:
      font.setPixelSize(20);
      font.setWeight(QFont::DemiBold);
      break;
    case TypeStyle::title:
      font.setPixelSize(28);
      font.setWeight(QFont::DemiBold);
      break;
  }
  return font;
}

namespace {

// build() fills these by position and they share one type, so a swapped pair would still compile.
// Keep the order the same in both places.
struct Colours {
  QColor window, base, alternateBase, text, secondary, mid, button, disabledText;
};

QPalette makePalette(const Colours& c, const QColor& accent, const QColor& onAccent) {
  QPalette palette;
  palette.setColor(QPalette::Window, c.window);
  palette.setColor(QPalette::WindowText, c.text);
  palette.setColor(QPalette::Base, c.base);
  palette.setColor(QPalette::AlternateBase, c.alternateBase);
  palette.setColor(QPalette::Text, c.text);
  palette.setColor(QPalette::PlaceholderText, c.secondary);
  palette.setColor(QPalette::Button, c.button);
  palette.setColor(QPalette::ButtonText, c.text);
  palette.setColor(QPalette::BrightText, onAccent);
  palette.setColor(QPalette::Highlight, accent);
  palette.setColor(QPalette::HighlightedText, onAccent);
  palette.setColor(QPalette::Link, accent);
  palette.setColor(QPalette::Mid, c.mid);
  palette.setColor(QPalette::Midlight, c.alternateBase);
  palette.setColor(QPalette::Light, c.base.lighter(110));
  // A factor of 130 divides the brightness by 1.3: the light theme's border grey of 224 becomes
  // about 172.
  palette.setColor(QPalette::Dark, c.mid.darker(130));
  palette.setColor(QPalette::Shadow, QColor(0, 0, 0, 60));
  palette.setColor(QPalette::ToolTipBase, c.base);
  palette.setColor(QPalette::ToolTipText, c.text);
  // setColor() without a group writes all groups, the disabled one included. These overrides must
  // therefore come after the general colours, or they would be lost.
  for (const auto role : {QPalette::WindowText, QPalette::Text, QPalette::ButtonText}) {
    palette.setColor(QPalette::Disabled, role, c.disabledText);
  }
  palette.setColor(QPalette::Disabled, QPalette::Highlight, c.mid);
  return palette;
}

DesktopTheme build(Brightness brightness) {
  DesktopTheme theme;
  theme.brightness = brightness;
  const AccentSwatch& accent = brandAccent();
  if (brightness == Brightness::light) {
    // The light desktop theme fills accent controls with the dark shade, which carries white
    // text, and shows accent text and icons in the same shade.
    theme.palette =
        makePalette({QColor(0xF3, 0xF3, 0xF3), QColor(0xFB, 0xFB, 0xFB), QColor(0xF5, 0xF5, 0xF5),
                     QColor(0x1A, 0x1A, 0x1A), QColor(0x5D, 0x5D, 0x5D), QColor(0xE0, 0xE0, 0xE0),
                     QColor(0xFD, 0xFD, 0xFD), QColor(0xA0, 0xA0, 0xA0)},
                    accent.dark, Qt::white);
    theme.accentText = accent.dark;
    theme.infoBadge = QColor(0x8A, 0x8A, 0x8A);
    theme.infoBadgeText = Qt::white;
  } else {
    // The dark theme fills accent controls with the lighter shade and black text.
    theme.palette =
        makePalette({QColor(0x20, 0x20, 0x20), QColor(0x2B, 0x2B, 0x2B), QColor(0x32, 0x32, 0x32),
                     QColor(0xFF, 0xFF, 0xFF), QColor(0xC8, 0xC8, 0xC8), QColor(0x3C, 0x3C, 0x3C),
                     QColor(0x2D, 0x2D, 0x2D), QColor(0x78, 0x78, 0x78)},
                    accent.lighter, Qt::black);
    theme.accentText = accent.lighter;
    theme.infoBadge = QColor(0x9D, 0x9D, 0x9D);
    theme.infoBadgeText = Qt::black;
  }
  theme.closeHover = QColor(0xC4, 0x2B, 0x1C);
  return theme;
}

}  // namespace

DesktopTheme desktopTheme(Brightness brightness) {
  return build(brightness);
}

bool isDarkPalette(const QPalette& palette) {
  // Lightness runs from 0 to 255. The two windows built above lie far from the limit, at 243 and
  // 32, and exactly 128 counts as light.
  return palette.color(QPalette::Window).lightness() < 128;
}

const DesktopTheme& themeFor(const QPalette& palette) {
  // Each theme is built once, on the first call, and the returned reference stays valid
  // afterwards, so paint code can ask on each repaint. A palette from elsewhere gets the colours
  // of the nearer theme, not its own.
  static const DesktopTheme light = build(Brightness::light);
  static const DesktopTheme dark = build(Brightness::dark);
  return isDarkPalette(palette) ? dark : light;
}

}  // namespace pellora::ui
