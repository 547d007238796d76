#pragma once

#include <QColor>
#include <QIcon>
#include <QString>

namespace pellora::ui {

// Code points of the Segoe icon font that the screens name, beyond the page icons: the caption
// buttons, the navigation pane's toggle and the error bar's symbol.
namespace glyph {
inline constexpr char16_t bluetooth = 0xE702;
inline constexpr char16_t brightness = 0xE706;
inline constexpr char16_t add = 0xE710;
inline constexpr char16_t settings = 0xE713;
inline constexpr char16_t search = 0xE721;
inline constexpr char16_t checkMark = 0xE73E;
inline constexpr char16_t print = 0xE749;
inline constexpr char16_t crop = 0xE7A8;
inline constexpr char16_t page = 0xE7C3;
inline constexpr char16_t copy = 0xE8C8;
inline constexpr char16_t photo = 0xE91B;
inline constexpr char16_t info = 0xE946;
inline constexpr char16_t speed = 0xEC4A;
inline constexpr char16_t completed = 0xEC61;
inline constexpr char16_t testBeaker = 0xF196;
inline constexpr char16_t navigation = 0xE700;
inline constexpr char16_t error = 0xE783;
inline constexpr char16_t chromeMinimize = 0xE921;
inline constexpr char16_t chromeMaximize = 0xE922;
inline constexpr char16_t chromeRestore = 0xE923;
inline constexpr char16_t chromeClose = 0xE8BB;
}  // namespace glyph

// The icon that stands for a Segoe icon-font code point, drawn in `color` at `px` logical px.
// The icon renders sharply at every device pixel ratio. A code point without an icon gives a
// null QIcon.
QIcon glyphIcon(char16_t codePoint, const QColor& color, int px);

// The Fluent icon's name ("print_20_regular") for a code point, empty when there is none.
QString glyphIconName(char16_t codePoint);

}  // namespace pellora::ui
