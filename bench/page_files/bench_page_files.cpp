// serve_page_file of the largest page file (a 1.8 MB script) against a bare
// Brotli decompression of the same entry, and eight requests at once on
// eight threads against one. The figures are printed as ratios of the runs
// of this process.
#include <benchmark/benchmark.h>
#include <brotli/decode.h>

#include <cstdio>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "../report.h"
#include "fw/context.h"
#include "page_files.h"

namespace {

const velloom::EmbeddedAssets& assets() {
  // The assets are built on first use and then shared by every thread of the multi-threaded runs.
  static const velloom::EmbeddedAssets a = velloom::make_embedded_assets();
  return a;
}

const velloom::PageEntry& script_entry() {
  // main checks that this entry exists before any benchmark runs. This line dereferences the
  // pointer as found.
  static const velloom::PageEntry* e = velloom::compiled_page_table().find("/tag_data.js");
  return *e;
}

fw::PageRequest script_request() {
  fw::PageRequest r;
  r.url = std::string(fw::kPageOrigin) + "/tag_data.js";
  return r;
}

// The policy string is passed to every serve_page_file call.
constexpr std::string_view kPolicy =
    "default-src 'self'; script-src 'self' 'unsafe-inline'; style-src 'self' 'unsafe-inline'";

// Baseline: one BrotliDecoderDecompress of the entry into a new buffer.
void BM_BareDecompress(benchmark::State& state) {
  const velloom::PageEntry& e = script_entry();
  for (auto _ : state) {
    // A new buffer of the decompressed size is allocated per iteration, as serve_page_file
    // allocates its body.
    std::unique_ptr<std::uint8_t[]> out(new std::uint8_t[e.size]);
    // n is the buffer capacity going in and the byte count written coming out, and it must equal
    // e.size.
    std::size_t n = e.size;
    const auto r = BrotliDecoderDecompress(e.compressed.size(), e.compressed.data(), &n, out.get());
    if (r != BROTLI_DECODER_RESULT_SUCCESS || n != e.size) state.SkipWithError("decompression failed");
    benchmark::DoNotOptimize(out.get());
    // ClobberMemory keeps the buffer writes from being optimised away.
    benchmark::ClobberMemory();
  }
  // Items count requests, and main derives the thread-scaling figures from items_per_second.
  state.SetItemsProcessed(state.iterations());
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * e.size));
}

void BM_ServePageFile(benchmark::State& state) {
  const fw::PageRequest request = script_request();
  for (auto _ : state) {
    fw::PageResponse r = velloom::serve_page_file(assets(), request, kPolicy);
    // The request fails the run unless it returns status 200 and the full decompressed size.
    if (r.status != 200 || r.body.size() != script_entry().size) state.SkipWithError("wrong response");
    benchmark::DoNotOptimize(r.body.data());
    benchmark::ClobberMemory();
  }
  state.SetItemsProcessed(state.iterations());
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * script_entry().size));
}

// With 7 repetitions and aggregates only, the median run's name is "BM_BareDecompress/repeats:7",
// which main looks up.
BENCHMARK(BM_BareDecompress)->Repetitions(7)->ReportAggregatesOnly(true)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ServePageFile)->Repetitions(7)->ReportAggregatesOnly(true)->Unit(benchmark::kMillisecond);
// The same work on 1 and on 8 threads at once, for the scaling figures.
void on_one_and_eight_threads(benchmark::internal::Benchmark* b) {
  // Two variants are registered, one for each thread count. Real time is used, so the names end in
  // "/repeats:5/real_time/threads:N".
  b->Threads(1)->Threads(8)->UseRealTime()->Repetitions(5)->ReportAggregatesOnly(true)->Unit(
      benchmark::kMillisecond);
}
BENCHMARK(BM_BareDecompress)->Apply(on_one_and_eight_threads);
BENCHMARK(BM_ServePageFile)->Apply(on_one_and_eight_threads);

// Prints the usual table and keeps the medians for the ratios.
class RatioReporter : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run>& runs) override {
    ConsoleReporter::ReportRuns(runs);
    for (const Run& r : runs) {
      // Only median aggregates are kept, for both the single-thread and thread-scaling names.
      if (r.aggregate_name != "median") continue;
      const std::string name = r.run_name.str();
      // The adjusted real time is in the benchmark's unit, here milliseconds.
      time_[name] = r.GetAdjustedRealTime();
      // items_per_second comes from SetItemsProcessed and is only present for runs that set it.
      if (auto it = r.counters.find("items_per_second"); it != r.counters.end()) rate_[name] = it->second;
    }
  }
  std::map<std::string, double> time_, rate_;
};

double find(const std::map<std::string, double>& m, const std::string& name) {
  const auto it = m.find(name);
  // Zero stands for a run that did not happen, and main skips figures that contain it.
  return it == m.end() ? 0 : it->second;
}

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  // Without the script entry, script_entry() would dereference null, so the program stops first.
  if (velloom::compiled_page_table().find("/tag_data.js") == nullptr) {
    std::fprintf(stderr, "bench page has no /tag_data.js\n");
    return 1;
  }
  RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  const double bare = find(reporter.time_, "BM_BareDecompress/repeats:7");
  const double serve = find(reporter.time_, "BM_ServePageFile/repeats:7");
  if (bare > 0 && serve > 0)
    std::printf(
        "serve_page_file / bare BrotliDecoderDecompress (1,809,085-byte script): %.3fx (goal <= 1.15x)\n",
        serve / bare);
  if (bare > 0 && serve > 0)
    bench::report_figure("serve_page_file, 1.8 MB script", serve, "bare Brotli decompression", bare, "ms",
                         1.15);
  const auto scaling = [&](const std::string& name) {
    const double one = find(reporter.rate_, name + "/repeats:5/real_time/threads:1");
    const double eight = find(reporter.rate_, name + "/repeats:5/real_time/threads:8");
    // This is the throughput gain from one thread to eight. For example, 100 requests/s on 1 and
    // 600 on 8 give 6.0; a missing one-thread run gives 0.
    return one > 0 ? eight / one : 0.0;
  };
  const double serve_scaling = scaling("BM_ServePageFile"), bare_scaling = scaling("BM_BareDecompress");
  // serve_page_file's scaling is printed next to bare decompression's on the same threads, so the
  // machine's own limit is factored out.
  if (serve_scaling > 0 && bare_scaling > 0)
    std::printf(
        "8 requests at once on 8 threads vs 1: throughput %.2fx (bare decompression on the same threads: "
        "%.2fx; ratio %.3f)\n",
        serve_scaling, bare_scaling, serve_scaling / bare_scaling);
  if (serve_scaling > 0 && bare_scaling > 0)
    bench::report_figure("serve_page_file, 8 threads vs 1, throughput gain", serve_scaling,
                         "the same for bare decompression", bare_scaling, "x", std::nullopt);
  benchmark::Shutdown();
  return 0;
}
