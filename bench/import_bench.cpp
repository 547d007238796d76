// Importing a 60-page A4 PDF (text and barcodes) into 60 labels, next to the bare QtPdf
// rasterisation of the same pages at 203.2 dpi: the import's cost over the rasteriser's.
#include <benchmark/benchmark.h>
#include <sys/resource.h>

#include <QBuffer>
#include <QGuiApplication>
#include <QPainter>
#include <QPdfDocument>
#include <QPdfWriter>
#include <cmath>
#include <memory>

#include "async/virtual_loop.h"
#include "app/services/allocator_tuning.h"
#include "app/services/rendering/label_renderer.h"
#include "app/services/rendering/mono_conversion.h"

namespace pellora {
namespace {

// As the programs do at the start of main.
[[maybe_unused]] const bool kAllocatorTuned = (tuneAllocatorForPages(), true);

void ensureApplication() {
  static int argc = 1;
  static char name[] = "pellora_bench_import";
  static char* argv[] = {name, nullptr};
  if (QCoreApplication::instance() == nullptr) new QGuiApplication(argc, argv);
}

const QByteArray& shippingLabels() {
  static const QByteArray pdf = [] {
    ensureApplication();
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    QPdfWriter writer(&buffer);
    writer.setPageSize(QPageSize(QPageSize::A4));
    writer.setResolution(72);
    QPainter painter(&writer);
    QFont font("Liberation Sans");
    font.setPixelSize(14);
    painter.setFont(font);
    for (int page = 0; page < 60; ++page) {
      if (page > 0) writer.newPage();
      for (int line = 0; line < 30; ++line) {
        painter.drawText(40, 60 + 18 * line,
                         QString("Order %1 · line %2 · Ship to: A. Customer, 12 Long Street")
                             .arg(page)
                             .arg(line));
      }
      for (int bar = 0; bar < 90; ++bar) {
        painter.fillRect(40 + 5 * bar, 640, 1 + (bar * 7 + page) % 3, 90, Qt::black);
      }
    }
    return bytes;
  }();
  return pdf;
}

void BM_BareRasterisation(benchmark::State& state) {
  const QByteArray& pdf = shippingLabels();
  for (auto _ : state) {
    QByteArray copy = pdf;
    QBuffer buffer(&copy);
    buffer.open(QIODevice::ReadOnly);
    QPdfDocument document;
    document.load(&buffer);
    for (int i = 0; i < document.pageCount(); ++i) {
      const QSizeF points = document.pagePointSize(i);
      const QSize size(static_cast<int>(std::lround(points.width() * 203.2 / 72)),
                       static_cast<int>(std::lround(points.height() * 203.2 / 72)));
      benchmark::DoNotOptimize(document.render(i, size));
    }
  }
}
BENCHMARK(BM_BareRasterisation)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_ImportSixtyPages(benchmark::State& state) {
  const QByteArray& pdf = shippingLabels();
  const SourceFile source{"t:0", "labels.pdf",
                          std::make_shared<const std::vector<std::uint8_t>>(pdf.begin(), pdf.end())};
  for (auto _ : state) {
    VirtualLoop loop;
    LabelRenderer renderer(loop);
    const auto pages = loop.run(renderer.render(source, PrintSettings()));
    if (pages.size() != 60) state.SkipWithError("expected 60 pages");
  }
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  state.counters["peak_MB"] = static_cast<double>(usage.ru_maxrss) / 1024.0;
}
BENCHMARK(BM_ImportSixtyPages)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
}  // namespace pellora

namespace pellora {
namespace {

void BM_ConvertRasterisedPage(benchmark::State& state) {
  const QByteArray& pdf = shippingLabels();
  QByteArray copy = pdf;
  QBuffer buffer(&copy);
  buffer.open(QIODevice::ReadOnly);
  QPdfDocument document;
  document.load(&buffer);
  const QImage page = document.render(0, QSize(1680, 2376));
  QImage opaque(page.size(), QImage::Format_RGB32);
  opaque.fill(Qt::white);
  QPainter(&opaque).drawImage(0, 0, page);
  const QImage& input = state.range(0) == 0 ? page : opaque;
  for (auto _ : state) benchmark::DoNotOptimize(renderPicture(input, PrintSettings()));
}
BENCHMARK(BM_ConvertRasterisedPage)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace pellora
