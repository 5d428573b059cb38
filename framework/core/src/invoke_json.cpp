/*
 * Parses an invoke payload with nlohmann::json and turns a parse exception into an error result
 * that quotes the parser's message.
 */
#include "invoke_json.h"

namespace fw {

Result<nlohmann::json> parse_invoke_json_plain(const std::vector<std::uint8_t>& bytes) {
  try {
    return nlohmann::json::parse(bytes.begin(), bytes.end());
  } catch (const nlohmann::json::exception& e) {
    return make_error(std::string("the arguments are not valid JSON: ") + e.what());
  }
}

}  // namespace fw
