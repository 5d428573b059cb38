/*
 * Serves the page's embedded files from Brotli-compressed entries, each stored with its
 * decompressed size. decompress_page_entry inflates one entry and accepts it only when it yields
 * exactly that size. serve_page_file turns a request URL into a path and tries several keys
 * normalized by page_file_key. It answers with a content type from page_file_content_type and, for
 * HTML, the release CSP. make_page_server binds an asset source and a CSP into a server callback.
 */
#include "page_files.h"

#include <brotli/decode.h>

#include <memory>
#include <new>
#include <stdexcept>
#include <utility>

#include "fw/context.h"
#include "wlib/filetype/filetype.h"
#include "wlib/text/percent.h"
#include "wlib/text/utf8.h"

namespace velloom {
namespace {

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
  // If the decoder cannot be created the entry is reported as unreadable.
  if (!state) return std::nullopt;
  try {
    // The allocation is sized by the recorded entry.size; if it fails, the bad_alloc or
    // length_error handlers below turn that into nullopt.
    std::vector<std::uint8_t> out(entry.size);
    const std::uint8_t* next_in = entry.compressed.data();
    std::size_t avail_in = entry.compressed.size();
    std::uint8_t spare = 0;
    // A zero-size entry still gets a valid output pointer, the spare byte, with avail_out set to
    // 0.
    std::uint8_t* next_out = out.empty() ? &spare : out.data();
    std::size_t avail_out = out.size();
    BrotliDecoderResult r =
        BrotliDecoderDecompressStream(state.get(), &avail_in, &next_in, &avail_out, &next_out, nullptr);
    // Output room still left means the stream ended before producing the recorded number of bytes.
    if (avail_out != 0) return std::nullopt;  // shorter than recorded
    if (r == BROTLI_DECODER_RESULT_NEEDS_MORE_OUTPUT) {
      // The buffer is full; the stream may still have to see its end. One
      // spare byte shows whether it would produce more than recorded.
      next_out = &spare;
      avail_out = 1;
      r = BrotliDecoderDecompressStream(state.get(), &avail_in, &next_in, &avail_out, &next_out, nullptr);
      // If the spare byte was consumed, the stream holds more than the recorded size.
      if (avail_out != 1) return std::nullopt;
    }
    // Input left over after a successful end also rejects the entry.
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

// Empty segments and "." segments are dropped and both separators are accepted: "a\\./b/" gives
// "/a/b", and "" gives "/".
std::string page_file_key(std::string_view path) {
  std::string key;
  key.reserve(path.size() + 1);
  std::size_t start = 0;
  // The `<=` lets the segment after the last separator be read; when no separator is left, end
  // equals size and start moves past it.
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
  // Paths ending in ".svg" skip content sniffing. For other paths a detected type wins unless it
  // is text/plain, which falls through to the extension table.
  if (!ends_with(path, ".svg")) {
    if (const auto detected = wlib::filetype::detect(content); detected && *detected != "text/plain")
      return std::string(*detected);
  }
  const std::size_t dot = path.rfind('.');
  // Without a dot the whole path is compared as the extension. The search also spans directories,
  // so "a.b/c" yields "b/c", which matches no row.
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
  // Unknown extensions, and paths whose extension matches no row, are served as text/html.
  return "text/html";
}

fw::PageResponse serve_page_file(const fw::AssetSource& assets, const fw::PageRequest& request,
                                 std::string_view release_csp) {
  // The query and the fragment take no part in the lookup.
  std::string_view url = request.url;
  // With no '?' or '#', find_first_of returns npos and the min keeps the whole URL.
  url = url.substr(0, std::min(url.find_first_of("?#"), url.size()));
  // A URL outside the page origin gives an empty path and is served index.html.
  std::string_view raw = url.starts_with(fw::kPageOrigin) ? url.substr(fw::kPageOrigin.size()) : "";
  // Removing the trailing slash lets "/docs/" try "docs", "docs.html" and "docs/index.html".
  if (raw.ends_with('/')) raw.remove_suffix(1);
  std::string path = wlib::text::repair_utf8(wlib::text::percent_decode(raw));
  if (path.empty())
    path = "index.html";
  else if (path.front() == '/')
    path.erase(0, 1);

  // The final "index.html" try serves any unmatched path, so the 500 below happens only when that
  // entry is absent too.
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
  // HTML that is not valid UTF-8 is repaired before it is served; other types pass through byte
  // for byte.
  if (html && !wlib::text::is_valid_utf8(as_text(*content)))
    *content = to_bytes(wlib::text::repair_utf8(as_text(*content)));
  response.status = 200;
  response.headers.emplace_back("Access-Control-Allow-Origin", std::string(fw::kPageOrigin));
  // The type is derived from the requested path rather than the matched key, so "docs" served from
  // "docs/index.html" goes through sniffing and then the extension table with "docs".
  response.headers.emplace_back("Content-Type", page_file_content_type(path, *content));
  if (html) response.headers.emplace_back("Content-Security-Policy", std::string(release_csp));
  response.body = std::move(*content);
  return response;
}

fw::PageServer make_page_server(std::shared_ptr<const fw::AssetSource> assets, std::string release_csp) {
  // The callback holds the shared_ptr, which keeps the asset source alive for as long as the
  // server exists.
  return [assets = std::move(assets), csp = std::move(release_csp)](const fw::PageRequest& request) {
    return serve_page_file(*assets, request, csp);
  };
}

}  // namespace velloom
