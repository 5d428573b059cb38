/*
 * Builds invoke bodies, either parsed JSON or raw bytes, and answers each invoke once through a
 * Responder. The first of resolve, reject, resolve_json_text or the destructor takes the sink and
 * passes it the outcome as JSON text. Later calls find no sink and return false.
 */
#include "fw/invoke.h"

namespace fw {

InvokeBody InvokeBody::from_json(nlohmann::json value) {
  InvokeBody b;
  b.json_ = std::move(value);
  return b;
}

InvokeBody InvokeBody::from_raw(std::vector<std::uint8_t> bytes) {
  InvokeBody b;
  b.raw_ = true;
  // A raw body carries its bytes, and its JSON value is null.
  b.json_ = nullptr;
  b.bytes_ = std::move(bytes);
  return b;
}

Responder::Responder(Sink sink) : sink_(std::move(sink)) {}

Responder::~Responder() {
  // A promise must never stay pending: an invoke dropped on some path that
  // forgot to answer is rejected here.
  answer(false, nlohmann::json("invoke dropped without an answer").dump());
}

bool Responder::answer(bool resolved, std::string json_text) {
  Sink sink;
  {
    std::lock_guard lock(mutex_);
    if (!sink_) return false;
    // The sink is moved out under the lock and called after the lock is released. A racing second
    // answer then finds the sink empty and returns false.
    sink = std::move(sink_);
    sink_ = nullptr;
  }
  sink(resolved, std::move(json_text));
  return true;
}

bool Responder::resolve_json_text(std::string json_text) {
  return answer(true, std::move(json_text));
}

bool Responder::resolve(const nlohmann::json& value) {
  // The replace handler writes invalid UTF-8 in strings as U+FFFD instead of throwing.
  return answer(true, value.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace));
}

bool Responder::reject(const nlohmann::json& value) {
  return answer(false, value.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace));
}

bool Responder::answered() const {
  std::lock_guard lock(mutex_);
  return !sink_;
}

std::string command_not_found_text(const std::string& command) {
  return "command " + command + " not found";
}

}  // namespace fw
