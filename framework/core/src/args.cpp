#include "fw/args.h"

namespace fw::args {
namespace {

const char* type_name(const nlohmann::json& v) {
  switch (v.type()) {
    case nlohmann::json::value_t::null: return "null";
    case nlohmann::json::value_t::boolean: return "a boolean";
    case nlohmann::json::value_t::string: return "a string";
    case nlohmann::json::value_t::array: return "an array";
    case nlohmann::json::value_t::object: return "an object";
    case nlohmann::json::value_t::binary: return "binary data";
    default: return "a number";
  }
}

// The value of a key, nullptr when absent; an error for a raw payload.
Result<const nlohmann::json*> lookup(const Invoke& invoke, const std::string& key) {
  if (invoke.payload.is_raw()) {
    return make_error(argument_error_text(invoke.command, key,
                                          "the payload is raw bytes, not named arguments"));
  }
  const auto& j = invoke.payload.json();
  if (!j.is_object()) return static_cast<const nlohmann::json*>(nullptr);
  auto it = j.find(key);
  if (it == j.end()) return static_cast<const nlohmann::json*>(nullptr);
  return &*it;
}

Error missing(const Invoke& invoke, const std::string& key) {
  return make_error(argument_error_text(invoke.command, key, "missing required key " + key));
}

Error wrong_type(const Invoke& invoke, const std::string& key, const nlohmann::json& v,
                 const char* expected) {
  return make_error(argument_error_text(invoke.command, key,
                                        std::string("expected ") + expected + ", got " + type_name(v)));
}

}  // namespace

std::string argument_error_text(const std::string& command, const std::string& key,
                                const std::string& reason) {
  return "invalid argument `" + key + "` of command `" + command + "`: " + reason;
}

Result<std::string> required_string(const Invoke& invoke, const std::string& key) {
  auto v = lookup(invoke, key);
  if (!v) return make_error(v.error());
  if (*v == nullptr) return missing(invoke, key);
  if (!(*v)->is_string()) return wrong_type(invoke, key, **v, "a string");
  return (*v)->get<std::string>();
}

Result<std::optional<std::string>> optional_string(const Invoke& invoke, const std::string& key) {
  auto v = lookup(invoke, key);
  if (!v) return make_error(v.error());
  if (*v == nullptr || (*v)->is_null()) return std::optional<std::string>{};
  if (!(*v)->is_string()) return wrong_type(invoke, key, **v, "a string or null");
  return std::optional<std::string>((*v)->get<std::string>());
}

Result<std::optional<bool>> optional_bool(const Invoke& invoke, const std::string& key) {
  auto v = lookup(invoke, key);
  if (!v) return make_error(v.error());
  if (*v == nullptr || (*v)->is_null()) return std::optional<bool>{};
  if (!(*v)->is_boolean()) return wrong_type(invoke, key, **v, "a boolean or null");
  return std::optional<bool>((*v)->get<bool>());
}

Result<std::map<std::string, std::string>> required_string_map(const Invoke& invoke,
                                                              const std::string& key) {
  auto v = lookup(invoke, key);
  if (!v) return make_error(v.error());
  if (*v == nullptr) return missing(invoke, key);
  if (!(*v)->is_object()) return wrong_type(invoke, key, **v, "an object of strings");
  std::map<std::string, std::string> out;
  for (auto it = (*v)->begin(); it != (*v)->end(); ++it) {
    if (!it.value().is_string()) {
      return make_error(argument_error_text(
          invoke.command, key,
          "member " + it.key() + ": expected a string, got " + type_name(it.value())));
    }
    out.emplace(it.key(), it.value().get<std::string>());
  }
  return out;
}

Result<std::optional<nlohmann::json>> optional_json(const Invoke& invoke, const std::string& key) {
  auto v = lookup(invoke, key);
  if (!v) return make_error(v.error());
  if (*v == nullptr) return std::optional<nlohmann::json>{};
  return std::optional<nlohmann::json>(**v);
}

}  // namespace fw::args
