/*
 * Turns a Segoe code point into an icon drawn from an SVG resource. glyphIcon() finds the name in
 * kGlyphs and passes the resource path, colour and size to a GlyphEngine, which the QIcon then
 * owns. The engine keeps no cache: paint(), pixmap() and scaledPixmap() all go to render(), which
 * draws the SVG anew for the size, pixel ratio and mode asked for.
 */
#include "app/ui/icons/icons.h"

#include <QIconEngine>
#include <QPainter>
#include <QPixmap>
#include <QSvgRenderer>
#include <algorithm>
#include <cmath>
#include <memory>

// The resource is compiled into this static library; a program that links it must see the
// registration, which Q_INIT_RESOURCE makes sure of.
static void initIconResources() {
  // This macro must not be used inside a namespace, which is why the function stands outside
  // pellora::ui.
  Q_INIT_RESOURCE(fluent_icons);
}

namespace pellora::ui {
namespace {

struct GlyphEntry {
  char16_t codePoint;
  const char* name;
};

// Each Segoe code point and the Fluent System Icon of the same meaning.
constexpr GlyphEntry kGlyphs[] = {
    {glyph::bluetooth, "bluetooth_20_regular"},
    {glyph::brightness, "brightness_high_20_regular"},
    {glyph::add, "add_20_regular"},
    {glyph::settings, "settings_20_regular"},
    {glyph::search, "search_20_regular"},
    {glyph::checkMark, "checkmark_20_regular"},
    {glyph::print, "print_20_regular"},
    {glyph::crop, "crop_20_regular"},
    {glyph::page, "document_20_regular"},
    {glyph::copy, "copy_20_regular"},
    {glyph::photo, "image_20_regular"},
    {glyph::info, "info_20_regular"},
    {glyph::speed, "top_speed_20_regular"},
    {glyph::completed, "checkmark_circle_20_regular"},
    {glyph::testBeaker, "beaker_20_regular"},
    {glyph::navigation, "navigation_20_regular"},
    {glyph::error, "error_circle_20_regular"},
    {glyph::chromeMinimize, "subtract_20_regular"},
    {glyph::chromeMaximize, "maximize_20_regular"},
    {glyph::chromeRestore, "square_multiple_20_regular"},
    {glyph::chromeClose, "dismiss_20_regular"},
};

// Draws the SVG tinted in one colour: the Fluent SVGs carry no fill of their own, so the shape
// is painted black and then recoloured through its alpha.
class GlyphEngine final : public QIconEngine {
 public:
  GlyphEngine(QString path, QColor color, int px)
      : _path(std::move(path)), _color(std::move(color)), _px(px) {}

  QSize actualSize(const QSize& size, QIcon::Mode, QIcon::State) override {
    // Caps each side at the icon's own size: a request for 32 by 16 from a 20 pixel icon gives 20
    // by 16.
    return QSize(std::min(size.width(), _px), std::min(size.height(), _px));
  }

  QList<QSize> availableSizes(QIcon::Mode, QIcon::State) override { return {QSize(_px, _px)}; }

  void paint(QPainter* painter, const QRect& rect, QIcon::Mode mode, QIcon::State state) override {
    const qreal dpr = painter->device() ? painter->device()->devicePixelRatioF() : 1.0;
    // Rendering at the device's pixel ratio gives the pixmap as many pixels as the target
    // rectangle covers, so drawing it needs no rescaling.
    const QPixmap image = render(rect.size(), dpr, mode);
    (void)state;
    painter->drawPixmap(rect, image);
  }

  QPixmap pixmap(const QSize& size, QIcon::Mode mode, QIcon::State state) override {
    (void)state;
    return render(size, 1.0, mode);
  }

  QPixmap scaledPixmap(const QSize& size, QIcon::Mode mode, QIcon::State state,
                       qreal scale) override {
    (void)state;
    // QIcon hands over the size in device pixels already.
    if (scale <= 0) scale = 1.0;
    // A request for 40 device pixels at scale 2 becomes 20 logical ones, which render() multiplies
    // back to 40. Without the division the pixmap would have 80.
    return render(size / scale, scale, mode);
  }

  QIconEngine* clone() const override { return new GlyphEngine(_path, _color, _px); }
  QString key() const override { return QStringLiteral("pellora-glyph"); }

 private:
  QPixmap render(const QSize& size, qreal scale, QIcon::Mode mode) const {
    // Rounds to whole device pixels: 16 logical pixels at a ratio of 1.25 give 20, and 15 at 1.5
    // give 23.
    const QSize pixels(static_cast<int>(std::lround(size.width() * scale)),
                       static_cast<int>(std::lround(size.height() * scale)));
    // An empty size would make a null pixmap, which cannot be painted on, so it becomes a single
    // pixel.
    QPixmap image(pixels.isEmpty() ? QSize(1, 1) : pixels);
    image.fill(Qt::transparent);
    {
      // The pixmap still has a pixel ratio of 1 here, so the painter works in device pixels. The
      // inner scope ends the painting before the ratio is set.
      QPainter p(&image);
      p.setRenderHint(QPainter::Antialiasing);
      QSvgRenderer svg(_path);
      svg.render(&p, QRectF(QPointF(0, 0), QSizeF(image.size())));
      // SourceIn takes the colour from the fill and scales it by the alpha already there: a half
      // covered edge pixel gets the tint at half strength, and an empty one stays empty.
      p.setCompositionMode(QPainter::CompositionMode_SourceIn);
      QColor tint = _color;
      // Fades the colour's own alpha instead of replacing it, so an alpha of 0.5 becomes 0.2.
      if (mode == QIcon::Disabled) tint.setAlphaF(tint.alphaF() * 0.4f);
      p.fillRect(image.rect(), tint);
    }
    image.setDevicePixelRatio(scale);
    return image;
  }

  QString _path;
  QColor _color;
  int _px;
};

}  // namespace

QString glyphIconName(char16_t codePoint) {
  // The first match wins, so a code point listed twice would use its earlier entry.
  for (const GlyphEntry& entry : kGlyphs) {
    if (entry.codePoint == codePoint) return QString::fromLatin1(entry.name);
  }
  return {};
}

QIcon glyphIcon(char16_t codePoint, const QColor& color, int px) {
  // A local static is initialised once, even with several threads, so the resource is registered
  // on the first call only. The comma operator gives the void call a value to store.
  static const bool registered = (initIconResources(), true);
  (void)registered;
  const QString name = glyphIconName(codePoint);
  if (name.isEmpty()) return {};
  // A size of zero or less is raised to 1, which keeps the engine's sizes from being empty.
  return QIcon(new GlyphEngine(QStringLiteral(":/pellora/icons/") + name + QStringLiteral(".svg"),
                               color, std::max(px, 1)));
}

}  // namespace pellora::ui
