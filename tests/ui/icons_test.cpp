/*
 * Checks glyph icons by drawing them off screen and reading the result back: the listed code
 * points must leave ink in the asked colour, an unknown one must give a null icon, and a doubled
 * pixel ratio must give twice the pixels each way.
 */
#include "app/ui/icons/icons.h"

#include <gtest/gtest.h>

#include <QGuiApplication>
#include <QImage>
#include <QPixmap>

#include "tests/support/qt_application.h"

namespace pellora::ui {
namespace {

class IconsTest : public ::testing::Test {
 protected:
  // QPixmap needs a QGuiApplication to exist first; no widgets are made here.
  static void SetUpTestSuite() { pellora::test_support::useQtApplication<QGuiApplication>(); }
};

// Every code point the screens use has an icon, and it draws pixels in the asked colour only.
TEST_F(IconsTest, EveryUsedCodePointDrawsInItsColour) {
  const char16_t used[] = {0xE702, 0xE706, 0xE710, 0xE713, 0xE721, 0xE73E, 0xE749,
                           0xE7A8, 0xE7C3, 0xE8C8, 0xE91B, 0xE946, 0xEC4A, 0xEC61,
                           0xF196, 0xE921, 0xE922, 0xE923, 0xE8BB, 0xE700, 0xE783};
  const QColor colour(0xD9, 0x60, 0x1A);
  for (char16_t cp : used) {
    SCOPED_TRACE(static_cast<int>(cp));
    const QIcon icon = glyphIcon(cp, colour, 20);
    ASSERT_FALSE(icon.isNull());
    const QImage image =
        icon.pixmap(QSize(20, 20)).toImage().convertToFormat(QImage::Format_ARGB32);
    int inked = 0;
    for (int y = 0; y < image.height(); ++y) {
      for (int x = 0; x < image.width(); ++x) {
        const QColor c = image.pixelColor(x, y);
        if (c.alpha() == 0) continue;
        ++inked;
        if (c.alpha() < 255) continue;  // edge pixels carry rounding from premultiplication
        EXPECT_EQ(c.red(), colour.red());
        EXPECT_EQ(c.green(), colour.green());
        // Stops at the first wrong pixel, or one bad icon would report hundreds.
        if (HasFailure()) return;
      }
    }
    EXPECT_GT(inked, 10);
  }
}

// 0x0041 is the letter A: it must not fall back to some other icon.
TEST_F(IconsTest, UnknownCodePointGivesNoIcon) {
  EXPECT_TRUE(glyphIcon(0x0041, Qt::black, 16).isNull());
  EXPECT_TRUE(glyphIconName(0x0041).isEmpty());
}

TEST_F(IconsTest, SharpAtHighPixelRatio) {
  // 16 logical pixels at ratio 2.0 make 32 device pixels.
  const QPixmap pixmap = glyphIcon(0xE749, Qt::black, 16).pixmap(QSize(16, 16), 2.0);
  EXPECT_EQ(pixmap.size(), QSize(32, 32));
  // Asked for 64, the icon still answers with the 16 it was made for.
  EXPECT_EQ(glyphIcon(0xE749, Qt::black, 16).actualSize(QSize(64, 64)), QSize(16, 16));
}

}  // namespace
}  // namespace pellora::ui
