#pragma once

class QWidget;

namespace pellora::ui::frame {

// The look every widget of the window shares. Everything paints from the widget's palette,
// which the window sets per theme: Window page, Base card, AlternateBase card hover, Text
// primary text, PlaceholderText secondary text, Highlight accent, HighlightedText text on
// accent, Mid card border.

// Side margin of every page.
inline constexpr int kPageMargin = 40;

// Type styles.
void useTitleStyle(QWidget* widget);     // page title
void useSubtitleStyle(QWidget* widget);  // heading of the empty state
void useStrongStyle(QWidget* widget);    // group headings, the printer line
void useCaptionStyle(QWidget* widget);   // subtitles of cards, small print
// Secondary text colour (the palette's PlaceholderText).
void useSecondaryColour(QWidget* widget);

// Gives the buttons, lists and number boxes inside `root` the desktop height of 32 pixels.
void useControlHeights(QWidget* root);

// Whether a control draws its focus ring: it has the focus and the user has moved the focus
// with the keyboard in its window. A click alone shows no ring, as on the desktop.
bool showsFocusRing(const QWidget* widget);

}  // namespace pellora::ui::frame
