// The page-file source and the page origin's request and response records.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace fw {

// A read-only table of compressed page files.
class AssetSource {
 public:
  virtual ~AssetSource() = default;
  // The decompressed content, or nullopt when the key is absent or its data
  // does not decompress.
  virtual std::optional<std::vector<std::uint8_t>> get(std::string_view key) const = 0;
  // Every key with its compressed bytes.
  virtual void for_each(const std::function<void(std::string_view key,
                                                 std::span<const std::uint8_t> compressed)>& fn) const = 0;
  // Content-security-policy hashes to add for an HTML key: none by default.
  virtual std::vector<std::string> csp_hashes(std::string_view /*key*/) const { return {}; }
};

using HeaderList = std::vector<std::pair<std::string, std::string>>;

// The first header of that name (ASCII case-insensitive), or nullptr.
const std::string* find_header(const HeaderList& headers, std::string_view name);

struct PageRequest {
  std::string url;  // the full request URL as the web view sent it
  std::string method = "GET";
  HeaderList headers;
  std::vector<std::uint8_t> body;
};

struct PageResponse {
  int status = 200;
  HeaderList headers;
  std::vector<std::uint8_t> body;

  const std::string* header(std::string_view name) const;  // case-insensitive
};

// Answers one request of the web view for a URL on the page origin. Runs on a
// worker of the task runtime.
using PageServer = std::function<PageResponse(const PageRequest&)>;

}  // namespace fw
