// Importing a 60-page A4 PDF (text and barcodes) into 60 labels, and thirty one-page 4 × 6 in
// shipping labels into 30 labels, each next to the bare QtPdf rasterisation of the same pages at
// 203.2 dpi in this process: the import's cost over the rasteriser's. The *BesideBare cases time
// both in turn in every iteration, so a machine busy with other work slows both alike; their
// "ratio" counter is the import's time over the bare rasterisation's.
#include <benchmark/benchmark.h>
#include <sys/resource.h>

#include <QBuffer>
#include <QGuiApplication>
#include <QPainter>
#include <QPdfDocument>
#include <QPdfWriter>
#include <chrono>
#include <cmath>
#include <fstream>
#include <memory>
#include <string>

#include "app/services/allocator_tuning.h"
#include "app/services/pdf/pdf_pages.h"
#include "app/services/rendering/label_renderer.h"
#include "app/services/rendering/mono_conversion.h"
#include "async/virtual_loop.h"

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

// Thirty one-page 4 × 6 in labels, each a PDF of its own: what a seller adds for a day.
const std::vector<QByteArray>& thirtyLabels() {
  static const std::vector<QByteArray> pdfs = [] {
    ensureApplication();
    std::vector<QByteArray> all;
    for (int label = 0; label < 30; ++label) {
      QByteArray bytes;
      QBuffer buffer(&bytes);
      buffer.open(QIODevice::WriteOnly);
      {
        QPdfWriter writer(&buffer);
        writer.setPageSize(QPageSize(QSizeF(4, 6), QPageSize::Inch));
        writer.setPageMargins(QMarginsF(0, 0, 0, 0));
        writer.setResolution(72);
        QPainter painter(&writer);
        QFont font("Liberation Sans");
        font.setPixelSize(12);
        painter.setFont(font);
        painter.drawRect(8, 8, 272, 416);
        for (int line = 0; line < 8; ++line) {
          painter.drawText(20, 40 + 16 * line,
                           QString("Parcel %1 · line %2 · 12 Long Street").arg(label).arg(line));
        }
        for (int bar = 0; bar < 60; ++bar) {
          painter.fillRect(24 + 4 * bar, 220, 1 + (bar * 5 + label) % 3, 80, Qt::black);
        }
        painter.drawText(20, 330, QString("TRACKING 1Z%1").arg(900000 + label));
      }
      all.push_back(bytes);
    }
    return all;
  }();
  return pdfs;
}

// Every page of `pdf` rasterised in this process, as the helper does it.
void rasterise(const QByteArray& pdf) {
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

SourceFile sourceOf(const QByteArray& pdf, int index) {
  return {"t:" + std::to_string(index), "labels.pdf",
          std::make_shared<const std::vector<std::uint8_t>>(pdf.begin(), pdf.end())};
}

// Imports the sources one after the other, as one import of the program does; returns the
// number of pages.
std::size_t import(LabelRenderer& renderer, VirtualLoop& loop,
                   const std::vector<SourceFile>& sources) {
  const LabelRenderer::Batch batch(renderer, sources);
  std::size_t pages = 0;
  for (const SourceFile& source : sources) {
    pages += loop.run(renderer.render(source, PrintSettings())).size();
  }
  return pages;
}

// The largest resident size of this process since the last reset, in MB (VmHWM).
double peakResidentMb() {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.rfind("VmHWM:", 0) == 0) return std::stod(line.substr(6)) / 1024.0;
  }
  return 0;
}

// Starts a new peak: the resident size of now becomes the largest seen.
void resetPeakResident() {
  std::ofstream("/proc/self/clear_refs") << "5";
}

double millisecondsSince(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start)
      .count();
}

// Processor time used so far by this process (all its threads) and by its ended children, in ms.
double processorMs(int who) {
  rusage usage{};
  getrusage(who, &usage);
  const auto ms = [](const timeval& t) {
    return static_cast<double>(t.tv_sec) * 1000.0 + static_cast<double>(t.tv_usec) / 1000.0;
  };
  return ms(usage.ru_utime) + ms(usage.ru_stime);
}

double processorMs() {
  return processorMs(RUSAGE_SELF) + processorMs(RUSAGE_CHILDREN);
}

// Times the import (the benchmark's time) and the bare rasterisation of the same pages in turn.
// Besides the elapsed times, "cpu_ratio" compares the processor time both use (the import's
// helpers included), which a busy machine disturbs less.
void importBesideBare(benchmark::State& state, const std::vector<QByteArray>& pdfs,
                      std::size_t expectedPages) {
  std::vector<SourceFile> sources;
  for (std::size_t i = 0; i < pdfs.size(); ++i)
    sources.push_back(sourceOf(pdfs[i], static_cast<int>(i)));
  double bare = 0, imported = 0, bareCpu = 0, importedCpu = 0;
  double peak = 0;
  for (auto _ : state) {
    auto start = std::chrono::steady_clock::now();
    double cpu = processorMs();
    for (const QByteArray& pdf : pdfs) rasterise(pdf);
    bare += millisecondsSince(start);
    bareCpu += processorMs() - cpu;

    resetPeakResident();
    start = std::chrono::steady_clock::now();
    cpu = processorMs();
    {
      VirtualLoop loop;
      LabelRenderer renderer(loop);
      if (import(renderer, loop, sources) != expectedPages) state.SkipWithError("pages missing");
    }
    const double took = millisecondsSince(start);
    importedCpu += processorMs() - cpu;
    peak = std::max(peak, peakResidentMb());
    imported += took;
    state.SetIterationTime(took / 1000.0);
  }
  const auto n = static_cast<double>(state.iterations());
  state.counters["bare_ms"] = bare / n;
  state.counters["ratio"] = imported / bare;
  state.counters["cpu_ratio"] = importedCpu / bareCpu;
  // This process's own peak during an import; the helper processes are not counted here.
  state.counters["peak_MB"] = peak;
  rusage children{};
  getrusage(RUSAGE_CHILDREN, &children);
  state.counters["helper_peak_MB"] = static_cast<double>(children.ru_maxrss) / 1024.0;
}

void BM_ImportThirtyLabelsBesideBare(benchmark::State& state) {
  importBesideBare(state, thirtyLabels(), 30);
}
BENCHMARK(BM_ImportThirtyLabelsBesideBare)->Unit(benchmark::kMillisecond)->UseManualTime();

void BM_ImportSixtyPagesBesideBare(benchmark::State& state) {
  importBesideBare(state, {shippingLabels()}, 60);
}
BENCHMARK(BM_ImportSixtyPagesBesideBare)->Unit(benchmark::kMillisecond)->UseManualTime();

// One one-page label rasterised through a helper: started for it (0), or kept from the label
// before (1), as one import's documents share it. The difference is the helper's start-up.
void BM_LabelThroughHelper(benchmark::State& state) {
  const QByteArray& pdf = thirtyLabels().front();
  const std::vector<std::uint8_t> bytes(pdf.begin(), pdf.end());
  VirtualLoop loop;
  PdfHelpers helpers;
  helpers.keepBetweenDocuments(state.range(0) == 1);
  double cpu = 0;
  for (auto _ : state) {
    const double before = processorMs();
    PdfPages pages(loop, bytes, LabelRenderer::kDotsPerInch, kMaxPixels, helpers);
    while (loop.run(pages.next())) {
    }
    pages.close();
    cpu += processorMs() - before;
  }
  state.counters["cpu_ms"] = cpu / static_cast<double>(state.iterations());
  state.counters["helpers"] = helpers.started();
}
BENCHMARK(BM_LabelThroughHelper)
    ->ArgName("kept")
    ->Arg(0)
    ->Arg(1)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

void BM_BareRasterisation(benchmark::State& state) {
  const QByteArray& pdf = shippingLabels();
  for (auto _ : state) rasterise(pdf);
}
BENCHMARK(BM_BareRasterisation)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_ImportSixtyPages(benchmark::State& state) {
  const QByteArray& pdf = shippingLabels();
  const SourceFile source{
      "t:0", "labels.pdf",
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
  // As the PDF helper delivers pages.
  const QImage premultiplied = page.convertToFormat(QImage::Format_ARGB32_Premultiplied);
  const QImage& input = state.range(0) == 0 ? page : state.range(0) == 1 ? opaque : premultiplied;
  for (auto _ : state) benchmark::DoNotOptimize(renderPicture(input, PrintSettings()));
}
// 0: the engine's own picture; 1: drawn onto opaque white; 2: premultiplied, as imports get it.
BENCHMARK(BM_ConvertRasterisedPage)->Arg(0)->Arg(1)->Arg(2)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace pellora
