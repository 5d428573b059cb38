// The Windows build has no fast JSON parser: the plain parse reads payloads.
#include "fw/ipc.h"
#include "invoke_json.h"

namespace fw {

Result<nlohmann::json> parse_invoke_json(std::vector<std::uint8_t>& bytes) {
  return parse_invoke_json_plain(bytes);
}

}  // namespace fw
