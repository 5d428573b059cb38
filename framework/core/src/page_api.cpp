/*
 * Builds script text that calls window.object.function with the JSON-encoded arguments only when
 * both exist. For example, ("api","f",[1,"a"]) gives
 * window.api&&window.api.f&&window.api.f(1,"a").
 */
#include "fw/page_api.h"

namespace fw {

std::string page_api_call(std::string_view object, std::string_view function,
                          const std::vector<nlohmann::json>& args) {
  std::string target = "window." + std::string(object);
  std::string fn = target + "." + std::string(function);
  std::string script = target + "&&" + fn + "&&" + fn + "(";
  for (std::size_t i = 0; i < args.size(); ++i) {
    if (i) script += ",";
    script += args[i].dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
  }
  return script + ")";
}

}  // namespace fw
