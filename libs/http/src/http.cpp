#include "wlib/http.h"

namespace wlib::http {

std::string_view error_kind_text(ErrorKind kind) {
  switch (kind) {
    case ErrorKind::Builder: return "builder error";
    case ErrorKind::Request: return "error sending request";
    case ErrorKind::Redirect: return "error following redirect";
    case ErrorKind::Body: return "request or response body error";
    case ErrorKind::Decode: return "error decoding response body";
  }
  return "error sending request";
}

std::string Error::description() const {
  std::string out(error_kind_text(kind));
  if (!url.empty()) out += " for url (" + url + ")";
  return out;
}

struct Engine::Impl {};
Engine::Engine() : impl_(std::make_unique<Impl>()) {}
Engine::~Engine() = default;
Engine& Engine::shared() {
  static Engine engine;
  return engine;
}
void Engine::submit(Request request, Handlers handlers) {
  Outcome o;
  o.error = Error{ErrorKind::Builder, request.url, "not implemented"};
  if (handlers.on_done) handlers.on_done(std::move(o));
}
std::size_t Engine::active() const { return 0; }

}  // namespace wlib::http
