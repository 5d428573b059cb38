#include "page_files.h"

#include <brotli/decode.h>

#include <memory>
#include <new>
#include <stdexcept>
#include <utility>

#include "fw/context.h"
#include "wlib/filetype/filetype.h"

namespace velloom {
namespace {

constexpr std::string_view kReplacement = "\xEF\xBF\xBD";  // U+FFFD

// Length of the valid UTF-8 sequence at the front of `s`, or 0 when the front
// is not one; `bad` is then the length of the maximal invalid subpart (at
// least 1), which is replaced by one U+FFFD.
std::size_t utf8_sequence(std::string_view s, std::size_t& bad) {
  const auto b = [&](std::size_t i) { return static_cast<unsigned char>(s[i]); };
  const unsigned char c = b(0);
  bad = 1;
  if (c < 0x80) return 1;
  std::size_t need;
  unsigned char lo = 0x80, hi = 0xBF;
  if (c >= 0xC2 && c <= 0xDF) {
    need = 1;
  } else if (c >= 0xE0 && c <= 0xEF) {
    need = 2;
    if (c == 0xE0) lo = 0xA0;
    if (c == 0xED) hi = 0x9F;
  } else if (c >= 0xF0 && c <= 0xF4) {
    need = 3;
    if (c == 0xF0) lo = 0x90;
    if (c == 0xF4) hi = 0x8F;
  } else {
    return 0;
  }
  for (std::size_t i = 1; i <= need; ++i) {
    if (i >= s.size()) return 0;
    const unsigned char x = b(i);
    if (x < lo || x > hi) return 0;
    lo = 0x80;
    hi = 0xBF;
    bad = i + 1;
  }
  return need + 1;
}

bool is_utf8(std::string_view s) {
  std::size_t i = 0;
  while (i < s.size()) {
    // Runs of ASCII are the common case.
    while (i < s.size() && static_cast<unsigned char>(s[i]) < 0x80) ++i;
    if (i == s.size()) break;
    std::size_t bad;
    const std::size_t n = utf8_sequence(s.substr(i), bad);
    if (n == 0) return false;
    i += n;
  }
  return true;
}

// `s` read as UTF-8, each maximal invalid subpart replaced by U+FFFD.
std::string utf8_lossy(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  std::size_t i = 0;
  while (i < s.size()) {
    std::size_t bad;
    const std::size_t n = utf8_sequence(s.substr(i), bad);
    if (n == 0) {
      out += kReplacement;
      i += bad;
    } else {
      out.append(s.substr(i, n));
      i += n;
    }
  }
  return out;
}

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

std::string percent_decode(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  for (std::size_t i = 0; i < s.size(); ++i) {
    if (s[i] == '%' && i + 2 < s.size() && hex_value(s[i + 1]) >= 0 && hex_value(s[i + 2]) >= 0) {
      out += static_cast<char>(hex_value(s[i + 1]) * 16 + hex_value(s[i + 2]));
      i += 2;
    } else {
      out += s[i];
    }
  }
  return out;
}

bool ends_with(std::string_view s, std::string_view suffix) {
  return s.size() >= suffix.size() && s.substr(s.size() - suffix.size()) == suffix;
}

std::vector<std::uint8_t> to_bytes(std::string_view s) {
  return {s.begin(), s.end()};
}

std::string_view as_text(const std::vector<std::uint8_t>& v) {
  return {reinterpret_cast<const char*>(v.data()), v.size()};
}

}  // namespace

std::optional<std::vector<std::uint8_t>> decompress_page_entry(const PageEntry& entry) {
  std::unique_ptr<BrotliDecoderState, void (*)(BrotliDecoderState*)> state(
      BrotliDecoderCreateInstance(nullptr, nullptr, nullptr), BrotliDecoderDestroyInstance);
  if (!state) return std::nullopt;
  try {
    std::vector<std::uint8_t> out(entry.size);
    const std::uint8_t* next_in = entry.compressed.data();
    std::size_t avail_in = entry.compressed.size();
    std::uint8_t spare = 0;
    std::uint8_t* next_out = out.empty() ? &spare : out.data();
    std::size_t avail_out = out.size();
    BrotliDecoderResult r =
        BrotliDecoderDecompressStream(state.get(), &avail_in, &next_in, &avail_out, &next_out, nullptr);
    if (avail_out != 0) return std::nullopt;  // shorter than recorded
    if (r == BROTLI_DECODER_RESULT_NEEDS_MORE_OUTPUT) {
      // The buffer is full; the stream may still have to see its end. One
      // spare byte shows whether it would produce more than recorded.
      next_out = &spare;
      avail_out = 1;
      r = BrotliDecoderDecompressStream(state.get(), &avail_in, &next_in, &avail_out, &next_out, nullptr);
      if (avail_out != 1) return std::nullopt;
    }
    if (r != BROTLI_DECODER_RESULT_SUCCESS || avail_in != 0) return std::nullopt;
    return out;
  } catch (const std::bad_alloc&) {
    return std::nullopt;
  } catch (const std::length_error&) {
    return std::nullopt;
  }
}

std::optional<std::vector<std::uint8_t>> EmbeddedAssets::get(std::string_view key) const {
  const PageEntry* e = table_->find(key);
  if (e == nullptr) return std::nullopt;
  return decompress_page_entry(*e);
}

void EmbeddedAssets::for_each(
    const std::function<void(std::string_view key, std::span<const std::uint8_t> compressed)>& fn) const {
  for (const PageEntry& e : table_->entries()) fn(e.key, e.compressed);
}

std::string page_file_key(std::string_view path) {
  std::string key;
  key.reserve(path.size() + 1);
  std::size_t start = 0;
  while (start <= path.size()) {
    std::size_t end = path.find_first_of("/\\", start);
    if (end == std::string_view::npos) end = path.size();
    const std::string_view seg = path.substr(start, end - start);
    if (!seg.empty() && seg != ".") {
      key += '/';
      key += seg;
    }
    start = end + 1;
  }
  if (key.empty()) key = "/";
  return key;
}

std::string page_file_content_type(std::string_view path, std::span<const std::uint8_t> content) {
  if (!ends_with(path, ".svg")) {
    if (const auto detected = wlib::filetype::detect(content); detected && *detected != "text/plain")
      return std::string(*detected);
  }
  const std::size_t dot = path.rfind('.');
  const std::string_view ext = dot == std::string_view::npos ? path : path.substr(dot + 1);
  struct Row {
    std::string_view ext, type;
  };
  static constexpr Row kTypes[] = {
      {"css", "text/css"},
      {"less", "text/css"},
      {"sass", "text/css"},
      {"styl", "text/css"},
      {"csv", "text/csv"},
      {"html", "text/html"},
      {"ico", "image/vnd.microsoft.icon"},
      {"js", "text/javascript"},
      {"mjs", "text/javascript"},
      {"json", "application/json"},
      {"jsonld", "application/ld+json"},
      {"mp4", "video/mp4"},
      {"bin", "application/octet-stream"},
      {"rtf", "application/rtf"},
      {"svg", "image/svg+xml"},
      {"txt", "text/plain"},
  };
  for (const Row& row : kTypes)
    if (row.ext == ext) return std::string(row.type);
  return "text/html";
}

fw::PageResponse serve_page_file(const fw::AssetSource& assets, const fw::PageRequest& request,
                                 std::string_view release_csp) {
  // The query and the fragment take no part in the lookup.
  std::string_view url = request.url;
  url = url.substr(0, std::min(url.find_first_of("?#"), url.size()));
  std::string_view raw = url.starts_with(fw::kPageOrigin) ? url.substr(fw::kPageOrigin.size()) : "";
  if (raw.ends_with('/')) raw.remove_suffix(1);
  std::string path = utf8_lossy(percent_decode(raw));
  if (path.empty())
    path = "index.html";
  else if (path.front() == '/')
    path.erase(0, 1);

  const std::string tries[] = {path, path + ".html", path + "/index.html", "index.html"};
  std::optional<std::vector<std::uint8_t>> content;
  std::string hit;
  for (const std::string& t : tries) {
    hit = page_file_key(t);
    content = assets.get(hit);
    if (content) break;
  }

  fw::PageResponse response;
  if (!content) {
    response.status = 500;
    response.headers = {{"Content-Type", "text/plain"},
                        {"Access-Control-Allow-Origin", std::string(fw::kPageOrigin)}};
    response.body = to_bytes("asset not found: " + path);
    return response;
  }
  const bool html = ends_with(hit, ".html");
  if (html && !is_utf8(as_text(*content))) *content = to_bytes(utf8_lossy(as_text(*content)));
  response.status = 200;
  response.headers.emplace_back("Access-Control-Allow-Origin", std::string(fw::kPageOrigin));
  response.headers.emplace_back("Content-Type", page_file_content_type(path, *content));
  if (html) response.headers.emplace_back("Content-Security-Policy", std::string(release_csp));
  response.body = std::move(*content);
  return response;
}

fw::PageServer make_page_server(std::shared_ptr<const fw::AssetSource> assets, std::string release_csp) {
  return [assets = std::move(assets), csp = std::move(release_csp)](const fw::PageRequest& request) {
    return serve_page_file(*assets, request, csp);
  };
}

}  // namespace velloom
