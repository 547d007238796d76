// What turning a page or a photo into label dots costs. The page is what a PDF page becomes at
// the printers' 203.2 dpi (A4, 1680 × 2376 RGBA, mostly white with text and a barcode); the
// photo a 4000 × 3000 JPEG. One plain copy of the page's pixels runs alongside as the floor any
// conversion that reads the page must stand on.
#include <benchmark/benchmark.h>

#include <QBuffer>
#include <QFont>
#include <QFontDatabase>
#include <QGuiApplication>
#include <QImage>
#include <QImageWriter>
#include <QPainter>
#include <cstdlib>
#include <cstring>
#include <random>
#include <vector>

#include "app/services/rendering/mono_conversion.h"
#include "app/services/rendering/picture_decoding.h"
#include "app/services/rendering/preview_png.h"
#include "app/services/rendering/render.h"

namespace pellora {
namespace {

// Painted once, on the first call, and shared by the benchmarks that take a page; they call it
// before their timed loop. Its text needs the QGuiApplication, so it must not be called before
// main() has made one.
const QImage& a4Page() {
  static const QImage page = [] {
    QImage image(1680, 2376, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::white);
    QPainter painter(&image);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setRenderHint(QPainter::TextAntialiasing);
    // addApplicationFont() gives -1 when the file cannot be loaded; the page is then set in
    // "Sans", so its dots, and with them the figures, can differ between machines.
    const int id = QFontDatabase::addApplicationFont(
        "/usr/share/fonts/truetype/liberation2/LiberationSans-Regular.ttf");
    QFont font(id >= 0 ? QFontDatabase::applicationFontFamilies(id).value(0) : "Sans");
    font.setPixelSize(28);  // 10 pt at 203.2 dpi
    painter.setFont(font);
    painter.setPen(Qt::black);
    // Address block and a few paragraphs of text.
    for (int line = 0; line < 40; ++line) {
      // Baselines run from 260 to 260 + 39 × 42 = 1898, inside the frame drawn below, which ends
      // at 1960.
      painter.drawText(160, 260 + line * 42,
                       QStringLiteral("Order %1 \u00B7 Pellora Labs, 12 Harbour Road, Ship to: "
                                      "Jane Doe, 4 Elm Street")
                           .arg(100000 + line * 7919));
    }
    // A barcode: bars of one to four modules of 4 pixels.
    std::mt19937 random(7);
    int x = 300;
    bool bar = true;
    while (x < 1380) {
      // The remainder 0 to 3 gives widths of 4, 8, 12 or 16 pixels. The fixed seed makes the same
      // bars on each run.
      const int width = 4 * (1 + static_cast<int>(random() % 4));
      if (bar) painter.fillRect(x, 2000, width, 220, Qt::black);
      x += width;
      bar = !bar;
    }
    painter.setPen(QPen(Qt::black, 3));
    painter.drawRect(140, 200, 1400, 1760);
    return image;
  }();
  return page;
}

QByteArray photoJpeg() {
  QImage image(4000, 3000, QImage::Format_RGB32);
  std::mt19937 random(11);
  for (int y = 0; y < image.height(); ++y) {
    auto* row = reinterpret_cast<QRgb*>(image.scanLine(y));
    for (int x = 0; x < image.width(); ++x) {
      // One noise value of 0 to 23 shifts all three channels, so the JPEG has more to encode than
      // a smooth gradient. At x = 3999 red is 249 plus noise: a noise of 23 gives 272, which wraps
      // to 16.
      const int noise = static_cast<int>(random() % 24);
      row[x] = qRgb((x / 16 + noise) % 256, (y / 12 + noise) % 256, ((x + y) / 28 + noise) % 256);
    }
  }
  QPainter painter(&image);
  painter.setRenderHint(QPainter::Antialiasing);
  for (int i = 0; i < 40; ++i) {
    painter.setBrush(QColor::fromRgb(random() % 256, random() % 256, random() % 256));
    painter.drawEllipse(
        QPoint(static_cast<int>(random() % 4000), static_cast<int>(random() % 3000)), 200, 150);
  }
  // The painter has to let go of the image before the writer reads it.
  painter.end();
  QByteArray bytes;
  QBuffer buffer(&bytes);
  buffer.open(QIODevice::WriteOnly);
  // The format is named because a buffer has no file name to tell it from.
  QImageWriter writer(&buffer, "jpeg");
  writer.setQuality(85);
  writer.write(image);
  return bytes;
}

const QByteArray& photo() {
  static const QByteArray bytes = photoJpeg();
  return bytes;
}

// A view without ownership: the bytes must outlive it, which photo() meets by keeping its array in
// a static.
std::span<const std::uint8_t> asSpan(const QByteArray& bytes) {
  return {reinterpret_cast<const std::uint8_t*>(bytes.constData()),
          static_cast<std::size_t>(bytes.size())};
}

// Sets only trim and dither; the label size is whatever PrintSettings starts with.
MonoOptions label100x150(bool dither) {
  return MonoOptions::of(PrintSettings().copyWith({.trim = true, .dither = dither}));
}

void BM_CopyA4Pixels(benchmark::State& state) {
  const QImage& page = a4Page();
  std::vector<uchar> copy(static_cast<std::size_t>(page.sizeInBytes()));
  for (auto _ : state) {
    std::memcpy(copy.data(), page.constBits(), copy.size());
    // Without these two calls the compiler could drop the copy, since nothing reads its result.
    benchmark::DoNotOptimize(copy.data());
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(state.iterations() * page.sizeInBytes());
}
BENCHMARK(BM_CopyA4Pixels)->Unit(benchmark::kMillisecond);

void BM_ConvertA4(benchmark::State& state) {
  const QImage& page = a4Page();
  const MonoOptions options = label100x150(state.range(0) != 0);
  for (auto _ : state) benchmark::DoNotOptimize(convertToMono(page, options));
  // Counts the page's input bytes, as BM_CopyA4Pixels does, so the two throughputs compare
  // directly.
  state.SetBytesProcessed(state.iterations() * page.sizeInBytes());
}
BENCHMARK(BM_ConvertA4)->ArgName("dither")->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

void BM_RenderA4WithPreview(benchmark::State& state) {
  const QImage& page = a4Page();
  const MonoOptions options = label100x150(state.range(0) != 0);
  for (auto _ : state) benchmark::DoNotOptimize(renderPicture(page, options));
}
BENCHMARK(BM_RenderA4WithPreview)->ArgName("dither")->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

void BM_PreviewPng(benchmark::State& state) {
  // Converted once outside the loop, so only the PNG encoding is timed, on the dots that the
  // dither argument gives.
  const MonoBitmap bitmap = convertToMono(a4Page(), label100x150(state.range(0) != 0));
  for (auto _ : state) benchmark::DoNotOptimize(encodePreviewPng(bitmap));
}
BENCHMARK(BM_PreviewPng)->ArgName("dither")->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

void BM_DecodePhoto(benchmark::State& state) {
  const auto bytes = asSpan(photo());
  for (auto _ : state) benchmark::DoNotOptimize(decodePicture(bytes));
}
BENCHMARK(BM_DecodePhoto)->Unit(benchmark::kMillisecond);

// Starts from the JPEG bytes, so unlike BM_RenderA4WithPreview its figure includes decoding the
// picture.
void BM_RenderPhoto(benchmark::State& state) {
  const auto bytes = asSpan(photo());
  const PrintSettings settings = PrintSettings().copyWith({.dither = true});
  for (auto _ : state) benchmark::DoNotOptimize(_render(bytes, settings));
}
BENCHMARK(BM_RenderPhoto)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace pellora

// Text needs a QGuiApplication (fonts); the conversions themselves do not.
int main(int argc, char** argv) {
  if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
  QGuiApplication app(argc, argv);
  benchmark::Initialize(&argc, argv);
  // The application and Initialize() have each taken out the arguments they know; one left over is
  // unknown to both and ends the run before anything is measured.
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
