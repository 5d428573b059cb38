// Decoding throughput of each decoder family, with two baselines over the same
// input in the same run: memcpy (the floor) and ICU's converter into UTF-8.
#include <benchmark/benchmark.h>
#include <unicode/ucnv.h>

#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "../gbench_report.h"
#include "../report.h"
#include "wlib/encoding/encoding.h"

namespace {

using Bytes = std::vector<std::uint8_t>;

const wlib::encoding::Encoding& enc(const char* label) {
  // get_encoding's result is dereferenced unchecked, so every label passed here must name an
  // encoding it knows.
  return *wlib::encoding::get_encoding(label);
}

// Text of about `size` bytes: `ascii_share` percent ASCII words and spaces,
// the rest candidate multi-byte characters of width `width` drawn from
// `lead`/`trail` ranges, kept only when they decode without an error.
Bytes make_text(const char* label, std::size_t size, int ascii_share, int width, std::uint8_t lead_lo,
                std::uint8_t lead_hi, std::uint8_t trail_lo, std::uint8_t trail_hi) {
  // The fixed seed makes each call with the same arguments produce the same text.
  std::mt19937 rng(42);
  Bytes out;
  // The loop stops once size is reached, so the text can run over by up to one character or a
  // letter plus a space.
  while (out.size() < size) {
    if (static_cast<int>(rng() % 100) < ascii_share) {
      out.push_back(static_cast<std::uint8_t>('a' + rng() % 26));
      if (rng() % 6 == 0) out.push_back(' ');
      continue;
    }
    Bytes ch;
    // The lead byte is drawn from lead_lo..lead_hi inclusive. With width 1 the trail range is
    // never used, which is why windows-1252 passes 0, 0.
    ch.push_back(static_cast<std::uint8_t>(lead_lo + rng() % (lead_hi - lead_lo + 1)));
    for (int k = 1; k < width; ++k)
      ch.push_back(static_cast<std::uint8_t>(trail_lo + rng() % (trail_hi - trail_lo + 1)));
    // Each candidate is decoded on its own and kept only if the UTF-8 output holds no U+FFFD,
    // whose bytes are EF BF BD. This keeps replacement characters out of the timed decodes.
    std::string d = wlib::encoding::decode_without_bom(ch, enc(label));
    if (d.find("\xEF\xBF\xBD") == std::string::npos) out.insert(out.end(), ch.begin(), ch.end());
  }
  return out;
}

Bytes utf8_text(int ascii_share) {
  std::mt19937 rng(7);
  Bytes out;
  // The UTF-8 text is at least 1 MiB, with seed 7, and ascii_share percent of its characters are
  // letters.
  while (out.size() < (1u << 20)) {
    if (static_cast<int>(rng() % 100) < ascii_share) {
      out.push_back(static_cast<std::uint8_t>('a' + rng() % 26));
    } else {
      // 0x4E00 plus at most 0x4FFF stays within 0x4E00..0x9DFF. Every code point therefore takes
      // the three-byte form, and c >> 12 fits the lead's low nibble.
      std::uint32_t c = 0x4E00 + rng() % 0x5000;  // CJK ideographs, three bytes each
      out.push_back(static_cast<std::uint8_t>(0xE0 | (c >> 12)));
      out.push_back(static_cast<std::uint8_t>(0x80 | ((c >> 6) & 0x3F)));
      out.push_back(static_cast<std::uint8_t>(0x80 | (c & 0x3F)));
    }
  }
  return out;
}

struct Input {
  // The same input is named twice, once for wlib's lookup and once for ICU's.
  const char* label;     // for get_encoding
  const char* icu_name;  // for ucnv_open
  Bytes bytes;
};

const std::vector<Input>& inputs() {
  // The inputs are built once and shared by all benchmarks. Their order is the index used by
  // DenseRange and by kWhat in main.
  static const std::vector<Input> all = [] {
    std::vector<Input> v;
    v.push_back({"utf-8", "UTF-8", utf8_text(95)});
    v.push_back({"utf-8", "UTF-8", utf8_text(10)});
    Bytes latin = make_text("windows-1252", 1 << 20, 85, 1, 0xA0, 0xFF, 0, 0);
    v.push_back({"windows-1252", "windows-1252", latin});
    Bytes utf16;
    // Each UTF-8 byte becomes one little-endian code unit, so bytes 0x80..0xFF become
    // U+0080..U+00FF, and the input is twice as long.
    for (std::uint8_t b : utf8_text(60)) {
      utf16.push_back(b);
      utf16.push_back(0x00);
    }
    v.push_back({"utf-16le", "UTF-16LE", utf16});
    v.push_back({"gbk", "GBK", make_text("gbk", 1 << 20, 20, 2, 0xB0, 0xF7, 0xA1, 0xFE)});
    v.push_back({"shift_jis", "Shift_JIS", make_text("shift_jis", 1 << 20, 20, 2, 0x88, 0x9F, 0x40, 0xFC)});
    v.push_back({"big5", "Big5", make_text("big5", 1 << 20, 20, 2, 0xA4, 0xC6, 0xA1, 0xFE)});
    v.push_back({"euc-kr", "EUC-KR", make_text("euc-kr", 1 << 20, 20, 2, 0xB0, 0xC8, 0xA1, 0xFE)});
    return v;
  }();
  return all;
}

void BM_Decode(benchmark::State& state) {
  // range(0) is the input index, 0 to 7.
  const Input& in = inputs()[static_cast<std::size_t>(state.range(0))];
  const auto& e = enc(in.label);
  for (auto _ : state) {
    std::string out = wlib::encoding::decode_without_bom(in.bytes, e);
    benchmark::DoNotOptimize(out.data());
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * in.bytes.size()));
  state.SetLabel(in.label);
}

void BM_BaselineMemcpy(benchmark::State& state) {
  const Input& in = inputs()[static_cast<std::size_t>(state.range(0))];
  for (auto _ : state) {
    // The allocation is timed as well, so this floor pays for the same new buffer as the decoders.
    std::string out(in.bytes.size(), '\0');
    std::memcpy(out.data(), in.bytes.data(), in.bytes.size());
    benchmark::DoNotOptimize(out.data());
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * in.bytes.size()));
  state.SetLabel(in.label);
}

void BM_BaselineIcu(benchmark::State& state) {
  const Input& in = inputs()[static_cast<std::size_t>(state.range(0))];
  UErrorCode status = U_ZERO_ERROR;
  // Both opens share one status. An ICU call returns at once when status already holds a failure,
  // so the single check below covers both.
  UConverter* from = ucnv_open(in.icu_name, &status);
  UConverter* to = ucnv_open("UTF-8", &status);
  if (U_FAILURE(status)) {
    state.SkipWithError("ICU converter unavailable");
    return;
  }
  // The pivot buffer is allocated once, and its source and target pointers are reset to its start
  // on every iteration.
  std::vector<UChar> pivot(1024);
  for (auto _ : state) {
    // The output buffer has room for three UTF-8 bytes per input byte.
    std::string out(in.bytes.size() * 3 + 16, '\0');
    char* target = out.data();
    const char* source = reinterpret_cast<const char*>(in.bytes.data());
    UChar* pivot_source = pivot.data();
    UChar* pivot_target = pivot.data();
    status = U_ZERO_ERROR;
    // reset and flush are both true, so each conversion starts fresh and treats the input as
    // complete.
    ucnv_convertEx(to, from, &target, out.data() + out.size(), &source, source + in.bytes.size(),
                   pivot.data(), &pivot_source, &pivot_target, pivot.data() + pivot.size(), true, true,
                   &status);
    // The string is shrunk to the bytes ICU actually wrote.
    out.resize(static_cast<std::size_t>(target - out.data()));
    benchmark::DoNotOptimize(out.data());
  }
  // The converters are closed only after timing, so opening them is not measured.
  ucnv_close(from);
  ucnv_close(to);
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * in.bytes.size()));
  state.SetLabel(in.label);
}

// 0: UTF-8 mostly ASCII, 1: UTF-8 mostly CJK, 2: windows-1252, 3: UTF-16LE,
// 4: GBK, 5: Shift_JIS, 6: Big5, 7: EUC-KR.
BENCHMARK(BM_Decode)->DenseRange(0, 7);
BENCHMARK(BM_BaselineMemcpy)->DenseRange(0, 7);
BENCHMARK(BM_BaselineIcu)->DenseRange(0, 7);

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  // The reporter keeps CPU seconds per iteration under run names such as "BM_Decode/3".
  bench::TimeKeepingReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  static const char* const kWhat[] = {"UTF-8, mostly ASCII",
                                      "UTF-8, mostly CJK",
                                      "windows-1252",
                                      "UTF-16LE",
                                      "GBK",
                                      "Shift_JIS",
                                      "Big5",
                                      "EUC-KR"};
  for (int i = 0; i < 8; ++i) {
    const std::string arg = "/" + std::to_string(i);
    const double t = reporter.seconds("BM_Decode" + arg), icu = reporter.seconds("BM_BaselineIcu" + arg);
    // Inputs whose decode or ICU run is missing, for example after filtering, are left out.
    if (t == 0 || icu == 0) continue;
    // The input size is given in MiB for the figure's label.
    const double mb = static_cast<double>(inputs()[static_cast<std::size_t>(i)].bytes.size()) / (1 << 20);
    bench::report_figure(std::string("decode ") + kWhat[i] + " (" + bench::with_unit(mb, "MiB") + ")",
                         1000 * t, "ICU to UTF-8", 1000 * icu, "ms", std::nullopt);
  }
  benchmark::Shutdown();
  return 0;
}
