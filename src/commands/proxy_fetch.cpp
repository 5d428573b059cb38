#include "commands/proxy_fetch.h"

namespace velloom {

std::string serialize_proxy_response(const ProxyResponse& response) {
  nlohmann::ordered_json j = nlohmann::ordered_json::object();
  j["status"] = response.status;
  j["body"] = response.body;
  j["content_type"] = response.content_type;
  return j.dump();
}

namespace detail {
void proxy_fetch_with(fw::Invoke invoke, std::chrono::milliseconds, const wlib::http::TestOverrides*) {
  if (invoke.responder) invoke.responder->reject_text("网络请求失败: not available yet");
}
}  // namespace detail

void proxy_fetch(fw::Invoke invoke) {
  detail::proxy_fetch_with(std::move(invoke), kProxyFetchTimeout, nullptr);
}

}  // namespace velloom
