#pragma once

#include <QColor>
#include <QFont>
#include <QPalette>

namespace pellora::ui {

// The accent colour swatch both themes are built on.
struct AccentSwatch {
  QColor darkest;
  QColor darker;
  QColor dark;
  QColor normal;
  QColor light;
  QColor lighter;
  QColor lightest;
};

const AccentSwatch& brandAccent();

enum class Brightness { light, dark };

// The desktop type ramp, in logical pixels: caption 12, body 14, body strong 14 semibold,
// subtitle 20, title 28, all in the toolkit's UI font.
enum class TypeStyle { caption, body, bodyStrong, subtitle, title };
QFont typeFont(TypeStyle style, const QFont& base);

// The standard desktop theme for a brightness with the brand accent. The palette roles mean:
// Window the page background, Base a card, AlternateBase a card under the pointer, Text and
// WindowText primary text, PlaceholderText secondary text, Highlight the accent fill,
// HighlightedText text on it, Mid a card's border, Button and ButtonText standard buttons.
struct DesktopTheme {
  Brightness brightness = Brightness::light;
  QPalette palette;
  // The accent as icons and text on the page background show it (readable on Window).
  QColor accentText;
  // The information colour of a badge (the desktop's solid neutral fill) and its text.
  QColor infoBadge;
  QColor infoBadgeText;
  // The title bar's close button under the pointer.
  QColor closeHover;
};

DesktopTheme desktopTheme(Brightness brightness);

// Whether a palette made by desktopTheme (or any palette) is a dark one.
bool isDarkPalette(const QPalette& palette);

// The colours of a palette's theme, for widgets that paint beyond the palette roles.
const DesktopTheme& themeFor(const QPalette& palette);

}  // namespace pellora::ui
