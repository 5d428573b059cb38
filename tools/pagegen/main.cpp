// Build-time generator of the compiled-in page-file table.
//
//   velloom_pagegen --input <folder> --output <file.cpp> [--symbol <name>]
//                   [--quality <0..11>] [--window <10..24>]
//
// Walks <folder> recursively, Brotli-compresses every file and writes a C++
// source that holds the compressed files as constant data and a perfect-hash
// table over their keys ("/" + the path relative to <folder> as written, "/"
// between folders, letter case as on disk). The source defines
// `const wlib::page_table::Table& velloom::<name>()` (default
// compiled_page_table).
//
// Symbolic links are followed when they lead to a file or folder inside
// <folder>: the linked content is stored under the link's own path. A link
// that leads out of <folder>, does not resolve, or leads back into a folder
// that contains it stops the build with a message naming the link, as does a
// file whose name no request path can reach (a backslash in the name, or a
// name that is not UTF-8).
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
#include "wlib/text/utf8.h"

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
  fs::path path;  // as written below the page folder (for messages)
  fs::path read;  // what is read: the path itself, or a link's target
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

// The bytes of a path for a message: UTF-8 as it is, any other byte as \xNN.
std::string shown(const fs::path& p) {
  const auto u8 = p.u8string();
  const std::string bytes(u8.begin(), u8.end());
  if (wlib::text::is_valid_utf8(bytes)) return bytes;
  std::string out;
  for (char ch : bytes) {
    const auto c = static_cast<unsigned char>(ch);
    if (c < 0x80) {
      out += ch;
    } else {
      constexpr char kHex[] = "0123456789ABCDEF";
      out += "\\x";
      out += kHex[c >> 4];
      out += kHex[c & 15];
    }
  }
  return out;
}

// Why no request path reaches a file of this key, or nothing when one does.
// A request path is split at "\" as well as "/" before the lookup, and read
// as UTF-8 with invalid bytes replaced, so a key that is not UTF-8 can never
// be asked for.
const char* unreachable_name(std::string_view key) {
  if (key.find('\\') != std::string_view::npos) return "a backslash";
  if (!wlib::text::is_valid_utf8(key)) return "bytes that are not UTF-8";
  return nullptr;
}

bool is_within(const fs::path& p, const fs::path& root) {
  return std::mismatch(root.begin(), root.end(), p.begin(), p.end()).first == root.end();
}

// The walk over the page folder. `root` is the folder's real path; each
// folder is listed through its real path and named as written.
struct Walk {
  fs::path root;
  std::vector<File>& files;
  std::string& problem;
  std::vector<fs::path> open;  // real paths of the folders being walked

  bool fail(const fs::path& written, const std::string& what) {
    problem = shown(written) + ": " + what;
    return false;
  }

  bool folder(const fs::path& real, const fs::path& written, const std::string& key) {
    open.push_back(real);
    std::error_code ec;
    std::vector<fs::directory_entry> entries;
    for (fs::directory_iterator it(real, ec); !ec && it != fs::directory_iterator(); it.increment(ec))
      entries.push_back(*it);
    if (ec) return fail(written, "cannot list: " + ec.message());
    // In name order, so that a refused folder always reports the same path.
    std::sort(entries.begin(), entries.end(),
              [](const fs::directory_entry& a, const fs::directory_entry& b) { return a.path() < b.path(); });
    for (const auto& entry : entries) {
      const fs::path name = entry.path().filename();
      const auto u8 = name.u8string();
      const std::string segment(u8.begin(), u8.end());
      const fs::path here = written / name;
      const std::string here_key = key + "/" + segment;
      const fs::file_status link_status = entry.symlink_status(ec);
      if (ec) return fail(here, "cannot read: " + ec.message());
      fs::path target = entry.path();
      if (fs::is_symlink(link_status)) {
        target = fs::canonical(entry.path(), ec);
        if (ec) return fail(here, "the link does not resolve: " + ec.message());
        if (!is_within(target, root))
          return fail(here, "the link leads out of the page folder, to " + shown(target));
      }
      const fs::file_status status = fs::status(target, ec);
      if (ec) return fail(here, "cannot read: " + ec.message());
      if (fs::is_directory(status)) {
        if (std::find(open.begin(), open.end(), target) != open.end())
          return fail(here, "the link leads back into a folder that holds it, " + shown(target));
        if (!folder(target, here, here_key)) return false;
      } else if (fs::is_regular_file(status)) {
        // The key holds the names of the file and of its folders.
        if (const char* why = unreachable_name(here_key))
          return fail(here, std::string("no request path reaches this file: its path holds ") + why);
        File f;
        f.path = here;
        f.read = target;
        f.key = here_key;
        files.push_back(std::move(f));
      }
      // Anything else (a socket, a pipe, a device) holds no page content.
    }
    open.pop_back();
    return true;
  }
};

// Every file below `input` with its key, or false with `problem` set.
bool collect_files(const fs::path& input, std::vector<File>& files, std::string& problem) {
  std::error_code ec;
  const fs::path root = fs::canonical(input, ec);
  if (ec || !fs::is_directory(root, ec)) {
    problem = "not a folder: " + shown(input);
    return false;
  }
  Walk walk{root, files, problem, {}};
  return walk.folder(root, input, "");
}

int run(const Options& o) {
  std::vector<File> files;
  std::string problem;
  if (!collect_files(o.input, files, problem)) {
    std::fprintf(stderr, "velloom_pagegen: %s\n", problem.c_str());
    return 1;
  }
  std::sort(files.begin(), files.end(), [](const File& a, const File& b) { return a.key < b.key; });
  for (auto& f : files) {
    if (!read_file(f.read, f.content)) {
      std::fprintf(stderr, "velloom_pagegen: cannot read %s\n", shown(f.path).c_str());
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
  std::error_code ec;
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
