// Build-time generator of the compiled-in page-file table.
//
//   velloom_pagegen --input <folder> --output <file.cpp> [--symbol <name>]
//                   [--quality <0..11>] [--window <10..24>]
//
// Walks <folder> recursively, Brotli-compresses every file and writes a C++
// source that holds the compressed files as constant data and a perfect-hash
// table over their keys ("/" + the path relative to <folder>, "/" between
// folders, letter case as on disk). The source defines
// `const wlib::page_table::Table& velloom::<name>()` (default
// compiled_page_table).
#include <brotli/decode.h>
#include <brotli/encode.h>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <cstdio>
#include <exception>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <sstream>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "wlib/page_table/page_table.h"

namespace fs = std::filesystem;

namespace {

struct Options {
  fs::path input;
  fs::path output;
  std::string symbol = "compiled_page_table";
  int quality = 11;
  int window = 22;
};

struct File {
  fs::path path;
  std::string key;
  std::string content;
  std::string compressed;
  std::string error;
};

bool is_identifier(std::string_view s) {
  if (s.empty() || (s[0] >= '0' && s[0] <= '9')) return false;
  return std::all_of(s.begin(), s.end(), [](char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
  });
}

std::optional<int> parse_int(std::string_view s, int lo, int hi) {
  if (s.empty() || s.size() > 3) return std::nullopt;
  int v = 0;
  for (char c : s) {
    if (c < '0' || c > '9') return std::nullopt;
    v = v * 10 + (c - '0');
  }
  if (v < lo || v > hi) return std::nullopt;
  return v;
}

std::optional<Options> parse_args(int argc, char** argv, std::string& error) {
  Options o;
  for (int i = 1; i < argc; ++i) {
    const std::string_view arg = argv[i];
    if (i + 1 >= argc) {
      error = "missing value after " + std::string(arg);
      return std::nullopt;
    }
    const std::string_view value = argv[++i];
    if (arg == "--input") {
      o.input = fs::path(std::string(value));
    } else if (arg == "--output") {
      o.output = fs::path(std::string(value));
    } else if (arg == "--symbol") {
      if (!is_identifier(value)) {
        error = "not a C++ identifier: " + std::string(value);
        return std::nullopt;
      }
      o.symbol = std::string(value);
    } else if (arg == "--quality" || arg == "--window") {
      const bool q = arg == "--quality";
      auto v = q ? parse_int(value, BROTLI_MIN_QUALITY, BROTLI_MAX_QUALITY)
                 : parse_int(value, BROTLI_MIN_WINDOW_BITS, BROTLI_MAX_WINDOW_BITS);
      if (!v) {
        error = "out of range: " + std::string(arg) + " " + std::string(value);
        return std::nullopt;
      }
      (q ? o.quality : o.window) = *v;
    } else {
      error = "unknown option " + std::string(arg);
      return std::nullopt;
    }
  }
  if (o.input.empty() || o.output.empty()) {
    error =
        "usage: velloom_pagegen --input <folder> --output <file.cpp> [--symbol <name>] "
        "[--quality <0..11>] [--window <10..24>]";
    return std::nullopt;
  }
  return o;
}

bool read_file(const fs::path& p, std::string& out) {
  std::ifstream in(p, std::ios::binary);
  if (!in) return false;
  out.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  return !in.bad();
}

// Compresses `f.content` into `f.compressed` and checks that it decodes back.
void compress(File& f, const Options& o) {
  const auto* in = reinterpret_cast<const std::uint8_t*>(f.content.data());
  std::size_t bound = BrotliEncoderMaxCompressedSize(f.content.size());
  if (bound == 0) bound = f.content.size() + 1024;
  std::string out(bound, '\0');
  std::size_t out_size = out.size();
  if (!BrotliEncoderCompress(o.quality, o.window, BROTLI_MODE_GENERIC, f.content.size(), in, &out_size,
                             reinterpret_cast<std::uint8_t*>(out.data()))) {
    f.error = "compression failed";
    return;
  }
  out.resize(out_size);
  std::string back(f.content.size(), '\0');
  std::size_t back_size = back.size();
  const auto r = BrotliDecoderDecompress(out.size(), reinterpret_cast<const std::uint8_t*>(out.data()),
                                         &back_size, reinterpret_cast<std::uint8_t*>(back.data()));
  if (r != BROTLI_DECODER_RESULT_SUCCESS || back_size != f.content.size() || back != f.content) {
    f.error = "compressed data does not decode back to the file";
    return;
  }
  f.compressed = std::move(out);
}

// Writes bytes as the body of a C++ string literal: printable ASCII as is,
// everything else (and the characters that need care) as 3-digit octal
// escapes, so that a following digit never extends an escape.
void put_literal(std::ostream& os, std::string_view bytes) {
  constexpr std::size_t kLine = 96;
  std::size_t col = 0;
  os << '"';
  for (char ch : bytes) {
    const auto c = static_cast<unsigned char>(ch);
    if (col >= kLine) {
      os << "\"\n    \"";
      col = 0;
    }
    if (c >= 0x20 && c < 0x7f && c != '"' && c != '\\' && c != '?') {
      os << ch;
      col += 1;
    } else {
      const char esc[5] = {'\\', char('0' + (c >> 6)), char('0' + ((c >> 3) & 7)), char('0' + (c & 7)), 0};
      os << esc;
      col += 4;
    }
  }
  os << '"';
}

int run(const Options& o) {
  std::error_code ec;
  if (!fs::is_directory(o.input, ec)) {
    std::fprintf(stderr, "velloom_pagegen: not a folder: %s\n", o.input.string().c_str());
    return 1;
  }
  std::vector<File> files;
  for (auto it = fs::recursive_directory_iterator(o.input, ec);
       !ec && it != fs::recursive_directory_iterator(); it.increment(ec)) {
    if (!it->is_regular_file(ec)) continue;
    File f;
    f.path = it->path();
    const auto rel = fs::relative(f.path, o.input, ec);
    if (ec) break;
    const auto u8 = rel.generic_u8string();
    f.key = "/" + std::string(u8.begin(), u8.end());
    files.push_back(std::move(f));
  }
  if (ec) {
    std::fprintf(stderr, "velloom_pagegen: cannot list %s: %s\n", o.input.string().c_str(),
                 ec.message().c_str());
    return 1;
  }
  std::sort(files.begin(), files.end(), [](const File& a, const File& b) { return a.key < b.key; });
  for (auto& f : files) {
    if (!read_file(f.path, f.content)) {
      std::fprintf(stderr, "velloom_pagegen: cannot read %s\n", f.path.string().c_str());
      return 1;
    }
  }

  // Largest files first so that the big one starts at once.
  std::vector<std::size_t> order(files.size());
  for (std::size_t i = 0; i < order.size(); ++i) order[i] = i;
  std::sort(order.begin(), order.end(),
            [&](std::size_t a, std::size_t b) { return files[a].content.size() > files[b].content.size(); });
  std::atomic<std::size_t> next{0};
  const unsigned workers = std::max(
      1u, std::min<unsigned>(std::thread::hardware_concurrency(), static_cast<unsigned>(files.size())));
  {
    std::vector<std::jthread> pool;
    for (unsigned w = 0; w < workers; ++w)
      pool.emplace_back([&] {
        for (std::size_t i; (i = next.fetch_add(1)) < order.size();) compress(files[order[i]], o);
      });
  }
  for (const auto& f : files) {
    if (!f.error.empty()) {
      std::fprintf(stderr, "velloom_pagegen: %s: %s\n", f.path.string().c_str(), f.error.c_str());
      return 1;
    }
  }

  std::vector<std::string_view> keys;
  for (const auto& f : files) keys.push_back(f.key);
  const auto layout = wlib::page_table::build_layout(keys);
  if (!layout) {
    std::fprintf(stderr, "velloom_pagegen: no perfect hash found for %zu keys\n", keys.size());
    return 1;
  }

  std::ostringstream os;
  os << "// Generated by velloom_pagegen from the page folder; do not edit.\n"
        "#include <cstdint>\n\n#include \"wlib/page_table/page_table.h\"\n\nnamespace {\n\n";
  for (std::size_t i = 0; i < files.size(); ++i) {
    os << "// " << files[i].key.size() << "-byte key, " << files[i].content.size() << " bytes, "
       << files[i].compressed.size() << " compressed\n";
    os << "constexpr unsigned char kData" << i << "[] =\n    ";
    put_literal(os, files[i].compressed);
    os << ";\n\n";
  }
  if (files.empty()) {
    os << "constexpr wlib::page_table::Table kTable{};\n\n";
  } else {
    std::vector<std::size_t> by_slot(files.size());
    for (std::size_t i = 0; i < files.size(); ++i) by_slot[layout->slot[i]] = i;
    os << "constexpr wlib::page_table::Entry kSlots[] = {\n";
    for (std::size_t s = 0; s < by_slot.size(); ++s) {
      const auto& f = files[by_slot[s]];
      os << "    {";
      put_literal(os, f.key);
      os << ", {kData" << by_slot[s] << ", " << f.compressed.size() << "u}, " << f.content.size() << "u},\n";
    }
    os << "};\n\nconstexpr std::uint32_t kDisplacements[] = {";
    for (std::size_t b = 0; b < layout->displacements.size(); ++b)
      os << (b % 12 == 0 ? "\n    " : " ") << layout->displacements[b] << "u,";
    os << "\n};\n\nconstexpr wlib::page_table::Table kTable(kSlots, kDisplacements, " << layout->seed
       << "u);\n\n";
  }
  os << "}  // namespace\n\nnamespace velloom {\nconst wlib::page_table::Table& " << o.symbol
     << "() { return kTable; }\n}  // namespace velloom\n";

  const fs::path tmp = o.output.string() + ".tmp";
  {
    std::ofstream out(tmp, std::ios::binary | std::ios::trunc);
    const std::string text = os.str();
    out.write(text.data(), static_cast<std::streamsize>(text.size()));
    out.close();
    if (!out) {
      std::fprintf(stderr, "velloom_pagegen: cannot write %s\n", tmp.string().c_str());
      return 1;
    }
  }
  fs::rename(tmp, o.output, ec);
  if (ec) {
    std::fprintf(stderr, "velloom_pagegen: cannot write %s: %s\n", o.output.string().c_str(),
                 ec.message().c_str());
    return 1;
  }
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  std::string error;
  const auto options = parse_args(argc, argv, error);
  if (!options) {
    std::fprintf(stderr, "velloom_pagegen: %s\n", error.c_str());
    return 2;
  }
  try {
    return run(*options);
  } catch (const std::exception& e) {
    std::fprintf(stderr, "velloom_pagegen: %s\n", e.what());
    return 1;
  }
}
