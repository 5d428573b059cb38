// Any request URL gets exactly one well-formed response: 200 with content, or
// 500 naming the requested path; the key and type functions never fail.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "fw/context.h"
#include "page_files.h"

namespace {

void require(bool condition) {
  if (!condition) std::abort();
}

const velloom::EmbeddedAssets& assets() {
  static const velloom::EmbeddedAssets a = velloom::make_embedded_assets();
  return a;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  fw::PageRequest request;
  // Mostly URLs on the page origin, sometimes the raw text.
  request.url = (size > 0 && (data[0] & 1)) ? std::string(input.substr(1))
                                            : std::string(fw::kPageOrigin) + std::string(input);
  const fw::PageResponse r = velloom::serve_page_file(assets(), request, "default-src 'self'");
  require(r.status == 200 || r.status == 500);
  const std::string* type = r.header("Content-Type");
  const std::string* origin = r.header("Access-Control-Allow-Origin");
  require(type != nullptr && !type->empty());
  require(origin != nullptr && *origin == fw::kPageOrigin);
  if (r.status == 500) {
    require(*type == "text/plain");
    require(std::string_view(reinterpret_cast<const char*>(r.body.data()), r.body.size())
                .starts_with("asset not found: "));
  } else {
    require(!r.body.empty());  // every fixture file that can be hit has content
  }

  const std::string key = velloom::page_file_key(input);
  require(!key.empty() && key.front() == '/');
  require(key.find("//") == std::string::npos && key.find('\\') == std::string::npos);
  require(key == "/" || key.back() != '/');
  require(!velloom::page_file_content_type(input, {data, size}).empty());
  return 0;
}
