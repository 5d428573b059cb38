// Decoding 30 MB of base64 (clean, and with a line feed every 76
// characters) against a plain strict table decoder, and encoding against
// OpenSSL's EVP_EncodeBlock. Each figure is printed as a ratio to its
// baseline from the same run.
#include <benchmark/benchmark.h>
#include <openssl/evp.h>

#include <cstdint>
#include <cstdio>
#include <map>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "../report.h"
#include "base64.h"

namespace {

// The baseline: a plain strict decoder, one 256-entry table lookup per
// character, rejecting anything that is not padded standard base64.
std::optional<std::vector<std::uint8_t>> strict_table_decode(std::string_view s) {
  // The table is built once, on the first call. Every byte outside the 64-letter alphabet maps to
  // -1, including '=' and '\n', so wrapped text fails the check below.
  static const auto table = [] {
    std::array<std::int8_t, 256> t{};
    t.fill(-1);
    const char* alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    for (int i = 0; i < 64; ++i) t[static_cast<unsigned char>(alphabet[i])] = static_cast<std::int8_t>(i);
    return t;
  }();
  const std::size_t n = s.size();
  // Only whole groups of four are accepted. Empty input passes this check and returns an empty
  // vector, because the n >= 4 guards leave pad at 0.
  if (n % 4 != 0) return std::nullopt;
  std::size_t pad = 0;
  // Up to two trailing '=' are counted. For example, "QQ==" gives pad 2 and one output byte.
  if (n >= 4 && s[n - 1] == '=') ++pad;
  if (n >= 4 && s[n - 2] == '=') ++pad;
  // Output size is three bytes per group, minus the padding. For example, 8 characters ending in
  // one '=' give 6 - 1 = 5 bytes.
  std::vector<std::uint8_t> out(n / 4 * 3 - pad);
  std::size_t o = 0;
  for (std::size_t i = 0; i < n; i += 4) {
    const bool last = i + 4 == n;
    const int a = table[static_cast<unsigned char>(s[i])];
    const int b = table[static_cast<unsigned char>(s[i + 1])];
    // Only in the last group are padded positions read as 0, so the -1 of '=' does not trip the
    // check on the next line.
    const int c = last && pad == 2 ? 0 : table[static_cast<unsigned char>(s[i + 2])];
    const int d = last && pad >= 1 ? 0 : table[static_cast<unsigned char>(s[i + 3])];
    // The OR is negative exactly when one of the four values is -1, so one test covers all four
    // lookups.
    if ((a | b | c | d) < 0) return std::nullopt;
    // The four 6-bit values are packed into one 24-bit group, first character in the top bits.
    const std::uint32_t v = (std::uint32_t(a) << 18) | (std::uint32_t(b) << 12) | (std::uint32_t(c) << 6) | d;
    out[o++] = static_cast<std::uint8_t>(v >> 16);
    // These bounds checks only bite in the last group, where pad drops the trailing one or two
    // bytes.
    if (o < out.size()) out[o++] = static_cast<std::uint8_t>(v >> 8);
    if (o < out.size()) out[o++] = static_cast<std::uint8_t>(v);
  }
  return out;
}

// This is 31,457,280 characters of base64 text.
constexpr std::size_t kTextBytes = 30u << 20;

const std::vector<std::uint8_t>& raw() {
  static const std::vector<std::uint8_t> bytes = [] {
    // 31,457,280 / 4 * 3 - 1 = 23,592,959 bytes. Its remainder mod 3 is 2, so the last group
    // encodes to three characters and one '='. The text is then exactly kTextBytes long.
    std::vector<std::uint8_t> b(kTextBytes / 4 * 3 - 1);  // ends in one pad
    // A fixed seed gives the same input bytes in every run, so runs can be compared.
    std::mt19937_64 rng(42);
    for (auto& x : b) x = static_cast<std::uint8_t>(rng());
    return b;
  }();
  return bytes;
}

const std::string& clean_text() {
  // The clean text comes from the encoder under test. main checks both decoders against raw() on
  // it or on its wrapped form.
  static const std::string text = velloom::base64_encode(raw());
  return text;
}

const std::string& wrapped_text() {
  static const std::string text = [] {
    const std::string& c = clean_text();
    std::string w;
    // The reserve allows one '\n' per 76-character line, plus one for a shorter last line.
    // 31,457,280 / 76 gives 413,911 full lines and one partial line, so this is exactly enough.
    w.reserve(c.size() + c.size() / 76 + 1);
    for (std::size_t i = 0; i < c.size(); i += 76) {
      // append clamps at the end of the text, so the last line is shorter. Every line, the last
      // included, gets a '\n'.
      w.append(c, i, 76);
      w.push_back('\n');
    }
    return w;
  }();
  return text;
}

void BM_StrictTableDecode(benchmark::State& state) {
  const std::string& text = clean_text();
  for (auto _ : state) {
    auto out = strict_table_decode(text);
    benchmark::DoNotOptimize(out);
  }
  // Throughput is counted in input characters for the decode runs.
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
}

void BM_LenientDecodeClean(benchmark::State& state) {
  const std::string& text = clean_text();
  for (auto _ : state) {
    auto out = velloom::base64_decode(text);
    benchmark::DoNotOptimize(out);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
}

void BM_LenientDecodeLineFeeds(benchmark::State& state) {
  // The wrapped text is about 1.3% longer, and its line feeds are counted in the bytes processed.
  const std::string& text = wrapped_text();
  for (auto _ : state) {
    auto out = velloom::base64_decode(text);
    benchmark::DoNotOptimize(out);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
}

void BM_StepByStepDecodeClean(benchmark::State& state) {
  const std::string& text = clean_text();
  for (auto _ : state) {
    auto out = velloom::base64_decode_reference(text);
    benchmark::DoNotOptimize(out);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
}

void BM_EvpEncodeBlock(benchmark::State& state) {
  const auto& bytes = raw();
  for (auto _ : state) {
    // EVP_EncodeBlock also writes a terminating NUL, hence the extra byte. The resize to its
    // returned length drops it. The allocation is inside the timed loop, as it is for
    // base64_encode.
    std::string out((bytes.size() + 2) / 3 * 4 + 1, '\0');
    const int n = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data()), bytes.data(),
                                  static_cast<int>(bytes.size()));
    out.resize(static_cast<std::size_t>(n));
    benchmark::DoNotOptimize(out);
  }
  // Encode throughput is counted in raw input bytes, not in output characters.
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * bytes.size()));
}

void BM_Encode(benchmark::State& state) {
  const auto& bytes = raw();
  for (auto _ : state) {
    auto out = velloom::base64_encode(bytes);
    benchmark::DoNotOptimize(out);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * bytes.size()));
}

BENCHMARK(BM_StrictTableDecode)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_LenientDecodeClean)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_LenientDecodeLineFeeds)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_StepByStepDecodeClean)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_EvpEncodeBlock)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Encode)->Unit(benchmark::kMillisecond);

// Keeps each benchmark's CPU time per iteration for the ratios (the wall
// clock also counts time spent waiting on a busy machine).
class RatioReporter : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run>& runs) override {
    for (const Run& r : runs) {
      if (r.run_type == Run::RT_Iteration && r.iterations > 0) {
        // Only per-iteration runs with iterations are kept, not aggregates. A later run with the
        // same name overwrites the earlier one.
        seconds_[r.benchmark_name()] = r.cpu_accumulated_time / static_cast<double>(r.iterations);
      }
    }
    // The usual console table is still printed after the times are recorded.
    ConsoleReporter::ReportRuns(runs);
  }
  // Speed of `name` relative to `baseline` (above 1: faster).
  double speed(const std::string& name, const std::string& baseline) const {
    auto a = seconds_.find(name), b = seconds_.find(baseline);
    // Zero is returned when either run is absent or has zero time, and main reads 0 as "skip".
    // Otherwise the result is baseline time over this time; for example, 40 ms against 20 ms gives
    // 2.0.
    if (a == seconds_.end() || b == seconds_.end() || a->second <= 0) return 0;
    return b->second / a->second;
  }
  double seconds(const std::string& name) const {
    auto it = seconds_.find(name);
    return it == seconds_.end() ? 0 : it->second;
  }

 private:
  std::map<std::string, double> seconds_;
};

}  // namespace

int main(int argc, char** argv) {
  // Same results from both decoders before timing anything.
  if (velloom::base64_decode(wrapped_text()) != raw() || *strict_table_decode(clean_text()) != raw()) {
    std::fprintf(stderr, "decoders disagree\n");
    return 1;
  }
  benchmark::Initialize(&argc, argv);
  RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  struct Line {
    const char* what;
    const char* name;
    const char* baseline;
    double goal;
  };
  // A goal of 0 means no goal, and that line prints without a verdict. A goal of 0.8 lets the
  // line-feed decode run up to 1.25 times the baseline's time.
  const Line lines[] = {
      {"lenient decode, clean 30 MB", "BM_LenientDecodeClean", "BM_StrictTableDecode", 1.0},
      {"lenient decode, line feed every 76", "BM_LenientDecodeLineFeeds", "BM_StrictTableDecode", 0.8},
      {"step-by-step decode, clean", "BM_StepByStepDecodeClean", "BM_StrictTableDecode", 0},
      {"encode", "BM_Encode", "BM_EvpEncodeBlock", 1.0},
  };
  std::printf("\nspeed relative to the baseline of the same run:\n");
  for (const Line& l : lines) {
    const double s = reporter.speed(l.name, l.baseline);
    // Runs left out by a benchmark filter give 0 here and are skipped.
    if (s == 0) continue;
    if (l.goal > 0) {
      std::printf("  %-38s %5.2fx %s (goal >= %.1fx) %s\n", l.what, s, l.baseline, l.goal,
                  s >= l.goal ? "met" : "MISSED");
    } else {
      std::printf("  %-38s %5.2fx %s\n", l.what, s, l.baseline);
    }
  }
  // The same figures as times against the baseline's (a speed goal of g is
  // a time goal of 1/g).
  for (const Line& l : lines) {
    // Times are CPU seconds per iteration and are reported below as milliseconds. For example, a
    // speed goal of 0.8 becomes a time goal of 1.25.
    const double t = reporter.seconds(l.name), b = reporter.seconds(l.baseline);
    if (t == 0 || b == 0) continue;
    // Only the encode line uses the EVP baseline. Every other line is measured against the strict
    // table decoder.
    const char* base =
        std::string_view(l.baseline) == "BM_EvpEncodeBlock" ? "EVP_EncodeBlock" : "strict table decoder";
    bench::report_figure(std::string("base64: ") + l.what, 1000 * t, base, 1000 * b, "ms",
                         l.goal > 0 ? std::optional<double>(1 / l.goal) : std::nullopt);
  }
  benchmark::Shutdown();
  return 0;
}
