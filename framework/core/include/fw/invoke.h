// The command bridge's records: one invoke from the page, its payload, the
// one-shot responder that answers the page's promise, and the caller.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

namespace fw {

class AppHandle;

// A call's payload: a JSON value (normally an object of named arguments) or
// raw bytes.
class InvokeBody {
 public:
  InvokeBody() : json_(nlohmann::json::object()) {}
  static InvokeBody from_json(nlohmann::json value);
  static InvokeBody from_raw(std::vector<std::uint8_t> bytes);

  bool is_raw() const { return raw_; }
  const nlohmann::json& json() const { return json_; }
  const std::vector<std::uint8_t>& raw() const { return bytes_; }

 private:
  bool raw_ = false;
  nlohmann::json json_;
  std::vector<std::uint8_t> bytes_;
};

// One-shot answer channel to the page's promise. Answering takes the sink out
// of its slot under a lock: the first answer wins and every later one does
// nothing (and returns false). Safe to answer from any thread. A responder
// destroyed without an answer rejects, so no promise is left pending.
class Responder {
 public:
  // resolved == true: json_text is the JSON text of the value to resolve
  // with; false: json_text is the JSON text of the rejection value.
  using Sink = std::function<void(bool resolved, std::string json_text)>;

  explicit Responder(Sink sink);
  ~Responder();
  Responder(const Responder&) = delete;
  Responder& operator=(const Responder&) = delete;

  bool resolve_json_text(std::string json_text);
  bool resolve(const nlohmann::json& value);
  bool reject(const nlohmann::json& value);
  // Rejects with the text as a JSON string (never wrapped in an object).
  bool reject_text(const std::string& text) { return reject(nlohmann::json(text)); }
  bool answered() const;

 private:
  bool answer(bool resolved, std::string json_text);

  mutable std::mutex mutex_;
  Sink sink_;
};

using ResponderPtr = std::shared_ptr<Responder>;

enum class OriginKind { Local, Remote };

struct CallOrigin {
  OriginKind kind = OriginKind::Local;
  std::string url;  // the calling frame's origin or URL, as the web view gave it
};

struct Invoke {
  std::string command;
  InvokeBody payload;
  std::shared_ptr<AppHandle> app;  // the application handle, never sent by the page
  ResponderPtr responder;
  std::string window_label;
  std::string webview_label;
  CallOrigin origin;
};

// The program's command handler. Returns true when it has taken the invoke
// (answered, or moved into a task that will answer it exactly once); false
// leaves the invoke unanswered and the framework rejects it with its
// not-found text.
using CommandHandler = std::function<bool(Invoke& invoke)>;

// The framework's rejection text for a command name that nobody handles.
std::string command_not_found_text(const std::string& command);

}  // namespace fw
