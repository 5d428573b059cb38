// Parses every input of the URL test data (against its base, when it has
// one). The baseline copies the same inputs, so the ratio tells how many
// times a plain copy of the input one parse costs.
#include <benchmark/benchmark.h>

#include <fstream>
#include <nlohmann/json.hpp>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "../gbench_report.h"
#include "../report.h"
#include "wlib/url/url.h"

namespace {

// One test input, with its base already parsed so that the timed loops parse only the input.
struct Case {
  std::string input;
  std::optional<wlib::url::Url> base;
};

const std::vector<Case>& cases() {
  // The static is filled by the lambda on the first call only, so the file is read and parsed once
  // and every benchmark and main share the same vector.
  static const std::vector<Case> all = [] {
    std::ifstream in(std::string(VELLOOM_CONFORMANCE_DIR) + "/url/urltestdata.json", std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    std::vector<Case> out;
    for (const auto& t : nlohmann::json::parse(ss.str())) {
      // Entries that are not objects carry no input and are skipped.
      if (!t.is_object()) continue;
      Case c{t["input"].get<std::string>(), std::nullopt};
      // Bases are parsed here, outside the timed loops.
      if (!t["base"].is_null()) c.base = wlib::url::parse(t["base"].get<std::string>());
      out.push_back(std::move(c));
    }
    return out;
  }();
  return all;
}

void BM_Baseline_CopyInputs(benchmark::State& state) {
  const auto& all = cases();
  for (auto _ : state) {
    for (const auto& c : all) {
      std::string copy(c.input);
      // DoNotOptimize and ClobberMemory keep the compiler from dropping the copy, so the baseline
      // really copies each input.
      benchmark::DoNotOptimize(copy.data());
      benchmark::ClobberMemory();
    }
  }
  // Items are iterations times inputs, so the rate is per input: 10 iterations over 500 inputs
  // give 5000 items.
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * all.size()));
}

void BM_Parse(benchmark::State& state) {
  const auto& all = cases();
  for (auto _ : state) {
    for (const auto& c : all) {
      // The base goes in as a pointer, or as nullptr when the input has none.
      auto url = wlib::url::parse(c.input, c.base ? &*c.base : nullptr);
      benchmark::DoNotOptimize(url);
    }
  }
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * all.size()));
}

void BM_ParseAndSerialize(benchmark::State& state) {
  const auto& all = cases();
  for (auto _ : state) {
    for (const auto& c : all) {
      auto url = wlib::url::parse(c.input, c.base ? &*c.base : nullptr);
      // Only a successful parse has an href, but every input still counts as an item.
      if (url) {
        std::string href = url->href();
        benchmark::DoNotOptimize(href.data());
      }
    }
  }
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * all.size()));
}

BENCHMARK(BM_Baseline_CopyInputs);
BENCHMARK(BM_Parse);
BENCHMARK(BM_ParseAndSerialize);

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  bench::TimeKeepingReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  const double copy = reporter.seconds("BM_Baseline_CopyInputs");
  const std::string what = "URL test data (" + std::to_string(cases().size()) + " inputs): ";
  for (const auto& [name, label] :
       {std::pair<const char*, const char*>{"BM_Parse", "parse"},
        std::pair<const char*, const char*>{"BM_ParseAndSerialize", "parse + href"}}) {
    const double t = reporter.seconds(name);
    // A figure is written only when both times are positive; the factor 1e6 turns seconds into the
    // µs it is reported in.
    if (t > 0 && copy > 0)
      bench::report_figure(what + label, 1e6 * t, "copy of the inputs", 1e6 * copy, "µs", std::nullopt);
  }
  benchmark::Shutdown();
  return 0;
}
