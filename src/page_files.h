// The compiled-in page files: a read-only perfect-hash table of
// Brotli-compressed files made at build time from the page folder, the page
// source over it, and the server that answers the web view's requests for
// the page origin.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "fw/assets.h"
#include "wlib/page_table/page_table.h"

namespace velloom {

// One file of the table: its key ("/" + relative path, "/" between folders),
// one Brotli stream, and the decompressed size.
using PageEntry = wlib::page_table::Entry;

// The read-only perfect-hash map from key to entry made at build time.
using PageTable = wlib::page_table::Table;

// The table compiled into the program (defined by the generated source of
// velloom_add_page_table).
const PageTable& compiled_page_table();

// The decompressed content of an entry, or nullopt when its data is not one
// complete Brotli stream of exactly the recorded size.
std::optional<std::vector<std::uint8_t>> decompress_page_entry(const PageEntry& entry);

// `embedded_assets`: the page-file source over a table, as the framework
// reads it. Holds a reference to the table; nothing is copied.
class EmbeddedAssets final : public fw::AssetSource {
 public:
  explicit EmbeddedAssets(const PageTable& table) : table_(&table) {}

  std::optional<std::vector<std::uint8_t>> get(std::string_view key) const override;
  void for_each(const std::function<void(std::string_view key, std::span<const std::uint8_t> compressed)>& fn)
      const override;
  std::vector<std::string> csp_hashes(std::string_view /*key*/) const override { return {}; }

  const PageTable& table() const { return *table_; }

 private:
  const PageTable* table_;
};

// The page source over the program's own table.
inline EmbeddedAssets make_embedded_assets() {
  return EmbeddedAssets(compiled_page_table());
}

// The table key of a path: split at "/" and "\", empty and "." segments
// dropped, ".." kept, joined by "/" after one leading "/".
std::string page_file_key(std::string_view path);

// The media type of a response: by the content's signature (except for
// ".svg" paths), else by the part of the path after its last ".".
std::string page_file_content_type(std::string_view path, std::span<const std::uint8_t> content);

// Answers one request of the web view for a URL on the page origin.
// `release_csp` is sent as the Content-Security-Policy of HTML files.
fw::PageResponse serve_page_file(const fw::AssetSource& assets, const fw::PageRequest& request,
                                 std::string_view release_csp);

// A page server for the framework over `assets` with the given policy.
fw::PageServer make_page_server(std::shared_ptr<const fw::AssetSource> assets, std::string release_csp);

}  // namespace velloom
