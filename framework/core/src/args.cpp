/*
 * Reads an invoke's named arguments from its JSON payload: read looks up a spec's key and checks
 * the value against the spec's kind, giving a Value or an error of the form "invalid argument
 * `key` of command `cmd`: reason". The typed helpers call read and take the matching alternative
 * out of the Value. A raw-byte payload fails every lookup.
 */
#include "fw/args.h"

#include "fw/app.h"

namespace fw::args {
namespace {

// Every numeric type, signed, unsigned or floating, falls to the default and is called a number,
// as does any other type not listed.
const char* type_name(const nlohmann::json& v) {
  switch (v.type()) {
    case nlohmann::json::value_t::null:
      return "null";
    case nlohmann::json::value_t::boolean:
      return "a boolean";
    case nlohmann::json::value_t::string:
      return "a string";
    case nlohmann::json::value_t::array:
      return "an array";
    case nlohmann::json::value_t::object:
      return "an object";
    case nlohmann::json::value_t::binary:
      return "binary data";
    default:
      return "a number";
  }
}

// The value of a key, nullptr when absent; an error for a raw payload.
Result<const nlohmann::json*> lookup(const Invoke& invoke, const std::string& key) {
  if (invoke.payload.is_raw()) {
    return make_error(
        argument_error_text(invoke.command, key, "the payload is raw bytes, not named arguments"));
  }
  const auto& j = invoke.payload.json();
  // A payload that is not an object has no keys: required arguments then fail as missing and
  // optional ones read as absent.
  if (!j.is_object()) return static_cast<const nlohmann::json*>(nullptr);
  auto it = j.find(key);
  if (it == j.end()) return static_cast<const nlohmann::json*>(nullptr);
  return &*it;
}

// A missing or mistyped value: the spec's own reason when it has one.
Error value_error(const Invoke& invoke, const Spec& spec, const std::string& reason) {
  // A spec with its own reason replaces the generated one, so "missing required key label" becomes
  // the spec's text.
  return make_error(argument_error_text(invoke.command, std::string(spec.key),
                                        spec.reason.empty() ? reason : std::string(spec.reason)));
}

Error missing(const Invoke& invoke, const Spec& spec) {
  return value_error(invoke, spec, "missing required key " + std::string(spec.key));
}

Error wrong_type(const Invoke& invoke, const Spec& spec, const nlohmann::json& v, const char* expected) {
  return value_error(invoke, spec, std::string("expected ") + expected + ", got " + type_name(v));
}

template <class T>
Result<T> read_as(const Invoke& invoke, const std::string& key, Kind kind) {
  auto v = read(invoke, Spec{key, kind});
  if (!v) return make_error(v.error());
  // T must be the Value alternative that read produces for the kind; each helper below pairs its
  // kind with the type read returns for it.
  return std::get<T>(std::move(v).value());
}

}  // namespace

std::string argument_error_text(const std::string& command, const std::string& key,
                                const std::string& reason) {
  return "invalid argument `" + key + "` of command `" + command + "`: " + reason;
}

Result<Value> read(const Invoke& invoke, const Spec& spec) {
  auto found = lookup(invoke, std::string(spec.key));
  if (!found) return make_error(found.error());
  const nlohmann::json* v = *found;
  // Required kinds count only an absent key as missing, so a present null fails as the wrong type
  // ("got null"); optional kinds treat null like an absent key.
  const bool none = v == nullptr || v->is_null();
  switch (spec.kind) {
    case Kind::RequiredText:
      if (v == nullptr) return missing(invoke, spec);
      if (!v->is_string()) return wrong_type(invoke, spec, *v, "a string");
      return Value(v->get<std::string>());
    case Kind::RequiredTextMap: {
      if (v == nullptr) return missing(invoke, spec);
      if (!v->is_object()) return wrong_type(invoke, spec, *v, "an object of strings");
      // The first member that is not a string ends the read, e.g. {"A":"1","B":2} fails with
      // "member B: expected a string, got a number".
      std::map<std::string, std::string> out;
      for (auto it = v->begin(); it != v->end(); ++it) {
        if (!it.value().is_string()) {
          return value_error(invoke, spec,
                             "member " + it.key() + ": expected a string, got " + type_name(it.value()));
        }
        out.emplace(it.key(), it.value().get<std::string>());
      }
      return Value(std::move(out));
    }
    case Kind::OptionalText:
      if (none) return Value(std::optional<std::string>());
      if (!v->is_string()) return wrong_type(invoke, spec, *v, "a string or null");
      return Value(std::optional<std::string>(v->get<std::string>()));
    case Kind::OptionalBool:
      if (none) return Value(std::optional<bool>());
      if (!v->is_boolean()) return wrong_type(invoke, spec, *v, "a boolean or null");
      return Value(std::optional<bool>(v->get<bool>()));
    case Kind::OptionalNumber:
      if (none) return Value(std::optional<double>());
      if (!v->is_number()) return wrong_type(invoke, spec, *v, "a number or null");
      // Integers are accepted and converted to double.
      return Value(std::optional<double>(v->get<double>()));
    case Kind::RequiredUint32: {
      if (v == nullptr) return missing(invoke, spec);
      // Unsigned values up to 4294967295 and non-negative signed integers pass: -1 and 4294967296
      // are rejected, and 7.0 is rejected as not an integer.
      const bool fits = v->is_number_unsigned() ? v->get<std::uint64_t>() <= 0xFFFFFFFFu
                                                : v->is_number_integer() && v->get<std::int64_t>() >= 0;
      if (!fits) return wrong_type(invoke, spec, *v, "an integer from 0 to 4294967295");
      return Value(static_cast<std::uint32_t>(v->get<std::uint64_t>()));
    }
    case Kind::OptionalJson:
      // Unlike the other optional kinds this keeps a present null: absent gives nullopt, null
      // gives an optional holding null.
      if (v == nullptr) return Value(std::optional<nlohmann::json>());
      return Value(std::optional<nlohmann::json>(*v));
    case Kind::OptionalChannel: {
      if (none) return Value(std::optional<std::uint64_t>());
      std::optional<std::uint64_t> id = channel_id_of(*v);
      if (!id) return wrong_type(invoke, spec, *v, "a channel");
      return Value(id);
    }
  }
  // Reached only for a kind value outside the enumerators handled above.
  return make_error(argument_error_text(invoke.command, std::string(spec.key), "unknown kind of argument"));
}

Result<std::string> required_string(const Invoke& invoke, const std::string& key) {
  return read_as<std::string>(invoke, key, Kind::RequiredText);
}

Result<std::optional<std::string>> optional_string(const Invoke& invoke, const std::string& key) {
  return read_as<std::optional<std::string>>(invoke, key, Kind::OptionalText);
}

Result<std::optional<bool>> optional_bool(const Invoke& invoke, const std::string& key) {
  return read_as<std::optional<bool>>(invoke, key, Kind::OptionalBool);
}

Result<std::map<std::string, std::string>> required_string_map(const Invoke& invoke, const std::string& key) {
  return read_as<std::map<std::string, std::string>>(invoke, key, Kind::RequiredTextMap);
}

Result<std::optional<nlohmann::json>> optional_json(const Invoke& invoke, const std::string& key) {
  return read_as<std::optional<nlohmann::json>>(invoke, key, Kind::OptionalJson);
}

namespace detail {

std::string unfit_argument_text(const Invoke& invoke, const Spec& spec) {
  return argument_error_text(invoke.command, std::string(spec.key),
                             "the command's request has no member that holds this kind of value");
}

}  // namespace detail

}  // namespace fw::args
