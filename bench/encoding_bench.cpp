// The label compressor beside liblzo2's own LZO1X-1 compressor, in the same run and on the same
// inputs: a packed 800 × 1200 label (120,000 bytes, what every label of the default size is)
// and a megabyte of random bytes (nothing to find, so it measures the search's skipping).
// Then whole print jobs for that label in both dialects.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <random>
#include <vector>

#include "app/core/label_encoding.h"
#include "app/core/lzo1x1.h"
#include "tests/support/lzo_reference.h"
#include "tests/support/sample_label.h"

namespace pellora {
namespace {

using Bytes = std::vector<std::uint8_t>;

const MonoBitmap& label() {
  static const MonoBitmap bitmap = test_support::sampleLabel(800, 1200, 1);
  return bitmap;
}

const Bytes& labelRaster() {
  static const Bytes raster = packRaster(label());
  return raster;
}

const Bytes& randomMegabyte() {
  static const Bytes bytes = [] {
    std::mt19937 random(9);
    Bytes b(1 << 20);
    for (auto& x : b) x = static_cast<std::uint8_t>(random());
    return b;
  }();
  return bytes;
}

// Benchmark argument "random": 0 is the label raster, 1 the random megabyte.
const Bytes& input(int random) {
  return random == 0 ? labelRaster() : randomMegabyte();
}

void setCounters(benchmark::State& state, const Bytes& in, std::size_t outSize) {
  state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(in.size()));
  state.counters["ratio"] = static_cast<double>(outSize) / static_cast<double>(in.size());
}

// Ours as callers use it: a new vector with the block.
void BM_Lzo1x1(benchmark::State& state) {
  const Bytes& in = input(static_cast<int>(state.range(0)));
  std::size_t outSize = 0;
  for (auto _ : state) {
    const Bytes out = lzo1x1(in);
    outSize = out.size();
    benchmark::DoNotOptimize(out.data());
  }
  setCounters(state, in, outSize);
}
BENCHMARK(BM_Lzo1x1)->ArgName("random")->Arg(0)->Arg(1);

// Ours into a buffer allocated once, as liblzo2 is measured.
void BM_Lzo1x1Into(benchmark::State& state) {
  const Bytes& in = input(static_cast<int>(state.range(0)));
  Bytes out(lzo1x1MaxSize(in.size()));
  std::size_t outSize = 0;
  for (auto _ : state) {
    outSize = lzo1x1Into(in, out);
    benchmark::DoNotOptimize(out.data());
  }
  setCounters(state, in, outSize);
}
BENCHMARK(BM_Lzo1x1Into)->ArgName("random")->Arg(0)->Arg(1);

void BM_LibLzo1x1(benchmark::State& state) {
  const Bytes& in = input(static_cast<int>(state.range(0)));
  test_support::initLzo();
  Bytes out(in.size() + in.size() / 16 + 67);
  std::vector<unsigned char> work(LZO1X_1_MEM_COMPRESS);
  lzo_uint outSize = 0;
  for (auto _ : state) {
    outSize = out.size();
    lzo1x_1_compress(in.data(), in.size(), out.data(), &outSize, work.data());
    benchmark::DoNotOptimize(out.data());
  }
  setCounters(state, in, outSize);
}
BENCHMARK(BM_LibLzo1x1)->ArgName("random")->Arg(0)->Arg(1);

void BM_LzoSegments(benchmark::State& state) {
  const Bytes& in = labelRaster();
  std::size_t outSize = 0;
  for (auto _ : state) {
    const Bytes out = lzoSegments(in);
    outSize = out.size();
    benchmark::DoNotOptimize(out.data());
  }
  setCounters(state, in, outSize);
}
BENCHMARK(BM_LzoSegments);

void BM_PackRaster(benchmark::State& state) {
  for (auto _ : state) {
    const Bytes out = packRaster(label());
    benchmark::DoNotOptimize(out.data());
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_PackRaster);

// One whole print job for the 800 × 1200 label: 0 = plain dialect (Low Energy model),
// 1 = compressed as one block, 2 = compressed in segments.
void BM_EncodeLabel(benchmark::State& state) {
  const int dialect = static_cast<int>(state.range(0));
  const PrintSettings settings = PrintSettings().copyWith(
      {.profile = dialect == 0 ? PrinterProfile::munbyn : PrinterProfile::phomemo520});
  std::size_t jobSize = 0;
  for (auto _ : state) {
    const Bytes job = encodeLabel(label(), settings, dialect == 2);
    jobSize = job.size();
    benchmark::DoNotOptimize(job.data());
  }
  state.SetItemsProcessed(state.iterations());
  state.counters["job_bytes"] = static_cast<double>(jobSize);
}
BENCHMARK(BM_EncodeLabel)->ArgName("dialect")->Arg(0)->Arg(1)->Arg(2);

}  // namespace
}  // namespace pellora
