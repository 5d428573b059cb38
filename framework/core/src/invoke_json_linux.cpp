// Invoke payloads through simdjson, its document converted to the JSON value.
#include <simdjson.h>

#include <memory>

#include "fw/ipc.h"
#include "invoke_json.h"

namespace fw {
namespace {

nlohmann::json convert(simdjson::dom::element e) {
  switch (e.type()) {
    case simdjson::dom::element_type::OBJECT: {
      nlohmann::json obj = nlohmann::json::object();
      for (auto field : simdjson::dom::object(e)) {
        // A repeated key keeps its last value, as a plain parse does.
        obj[std::string(field.key)] = convert(field.value);
      }
      return obj;
    }
    case simdjson::dom::element_type::ARRAY: {
      nlohmann::json arr = nlohmann::json::array();
      for (auto v : simdjson::dom::array(e)) arr.push_back(convert(v));
      return arr;
    }
    case simdjson::dom::element_type::STRING:
      return std::string(std::string_view(e));
    case simdjson::dom::element_type::INT64: {
      // A plain parse keeps non-negative integers unsigned; callers test that.
      int64_t v = int64_t(e);
      if (v >= 0) return static_cast<uint64_t>(v);
      return v;
    }
    case simdjson::dom::element_type::UINT64:
      return uint64_t(e);
    case simdjson::dom::element_type::DOUBLE:
      return double(e);
    case simdjson::dom::element_type::BOOL:
      return bool(e);
    case simdjson::dom::element_type::NULL_VALUE:
    default:
      return nullptr;
  }
}

}  // namespace

Result<nlohmann::json> parse_invoke_json(std::vector<std::uint8_t>& bytes) {
  std::size_t len = bytes.size();
  bytes.resize(len + simdjson::SIMDJSON_PADDING, 0);  // within the reserved capacity
  // One parser per thread keeps its buffers between calls: allocating and
  // touching them afresh costs more than the parse itself.
  thread_local std::unique_ptr<simdjson::dom::parser> kept;
  if (!kept) kept = std::make_unique<simdjson::dom::parser>();
  simdjson::dom::parser& parser = *kept;
  struct Trim {
    std::unique_ptr<simdjson::dom::parser>& p;
    ~Trim() {
      if (p && p->capacity() > kKeptBufferLimit) p.reset();
    }
  } trim{kept};
  simdjson::dom::element root;
  auto err = parser.parse(reinterpret_cast<const char*>(bytes.data()), len, false).get(root);
  if (!err) {
    nlohmann::json value = convert(root);
    bytes.resize(len);
    return value;
  }
  bytes.resize(len);
  // Whatever simdjson refuses, the plain parser decides (and words the error).
  return parse_invoke_json_plain(bytes);
}

}  // namespace fw
