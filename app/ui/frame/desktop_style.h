#pragma once

#include <QProxyStyle>

namespace pellora::ui {

// The desktop look: Fusion, which draws the standard controls from the palette, with check
// boxes drawn as the desktop draws them. Fusion outlines an unticked box in a shade of the page
// colour, which all but disappears on the dark page; here the box is a rounded square outlined
// in the text colour at 60 %, filled with the accent and a check mark when ticked.
class DesktopStyle final : public QProxyStyle {
 public:
  DesktopStyle();

  int pixelMetric(PixelMetric metric, const QStyleOption* option = nullptr,
                  const QWidget* widget = nullptr) const override;
  void drawPrimitive(PrimitiveElement element, const QStyleOption* option, QPainter* painter,
                     const QWidget* widget = nullptr) const override;
};

// Makes DesktopStyle the application's style, unless it is already.
void useDesktopStyle();
// Gives the application plain Fusion again if DesktopStyle is its style. The application
// deletes its style only when it ends, after the application module that holds this style's
// code may have been unloaded: the window that put it in place takes it away as it closes.
void leaveDesktopStyle();

}  // namespace pellora::ui
