/*
 * Paints a fixed picture in memory and encodes it as PNG bytes. Border and bars are plain filled
 * rectangles, while each text goes through a helper that takes its font from a family name loaded
 * once per process. A missing font therefore throws at the first text, before anything is encoded.
 */
#include "app/services/rendering/test_label.h"

#include <QBuffer>
#include <QFont>
#include <QFontDatabase>
#include <QImage>
#include <QPainter>
#include <stdexcept>

namespace pellora {

namespace {

constexpr const char* kFontFile =
    "/usr/share/fonts/truetype/liberation2/LiberationSans-Regular.ttf";

QString labelFontFamily() {
  // Runs on the first call only and its result is kept: a failed load leaves an empty name, so
  // later calls throw too without trying the file again.
  static const QString family = [] {
    const int id = QFontDatabase::addApplicationFont(kFontFile);
    const QStringList families = QFontDatabase::applicationFontFamilies(id);
    return families.isEmpty() ? QString() : families.first();
  }();
  if (family.isEmpty()) throw std::runtime_error(std::string("cannot load the font ") + kFontFile);
  return family;
}

void drawText(QPainter& painter, int pixelSize, int x, int y, const QString& text) {
  QFont font(labelFontFamily());
  font.setPixelSize(pixelSize);
  painter.setFont(font);
  // The text's top left corner at (x, y).
  painter.drawText(QRect(x, y, 800 - x, pixelSize * 2), Qt::AlignLeft | Qt::AlignTop, text);
}

}  // namespace

std::vector<std::uint8_t> drawTestLabelPng() {
  QImage picture(800, 1200, QImage::Format_RGB32);
  picture.fill(Qt::white);
  {
    QPainter painter(&picture);
    // Without a pen a rectangle covers exactly its width and height; an outline would add a pixel,
    // and the border would end past 791 and 1191.
    painter.setPen(Qt::NoPen);
    painter.setBrush(Qt::black);
    // The border: corners (8, 8) and (791, 1191), three pixels thick, drawn inwards.
    painter.drawRect(8, 8, 784, 3);
    painter.drawRect(8, 1189, 784, 3);
    painter.drawRect(8, 8, 3, 1184);
    painter.drawRect(789, 8, 3, 1184);
    painter.setPen(Qt::black);
    drawText(painter, 48, 70, 100, QStringLiteral("Pellora"));
    drawText(painter, 48, 70, 190, QStringLiteral("TEST LABEL"));
    drawText(painter, 48, 70, 280, QStringLiteral("Top ^"));
    painter.setPen(Qt::NoPen);
    for (int i = 0; i < 20; ++i) {
      const int x = 70 + 30 * i;
      // The widths cycle through 4, 8 and 12 pixels: bar 0 starts at 70 and is 4 wide, bar 19
      // starts at 640 and is 8 wide.
      const int width = 4 * (i % 3 + 1);
      painter.drawRect(x, 430, width, 700 - 430);
    }
    painter.setPen(Qt::black);
    drawText(painter, 24, 70, 850, QStringLiteral("Check text, border and direction."));
  }
  QByteArray png;
  QBuffer buffer(&png);
  buffer.open(QIODevice::WriteOnly);
  if (!picture.save(&buffer, "PNG")) throw std::runtime_error("cannot encode the test label");
  return {png.begin(), png.end()};
}

}  // namespace pellora
