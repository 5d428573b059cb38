// Reading a command's named arguments from an invoke's payload, with the
// framework's argument-error text. A raw byte payload has no named
// arguments; a JSON payload that is not an object has no keys.
//
// A command declares its arguments as a table of keys and kinds (Spec) and
// its request record's members as fields (Field); read_record turns an
// invoke into the record by the table, so the table alone decides what is
// accepted.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>
#include <variant>

#include "fw/invoke.h"
#include "fw/result.h"

namespace fw::args {

// "invalid argument `KEY` of command `COMMAND`: REASON"
std::string argument_error_text(const std::string& command, const std::string& key,
                                const std::string& reason);

// A required JSON string (the empty string is valid).
Result<std::string> required_string(const Invoke& invoke, const std::string& key);
// An optional JSON string: absent or null gives nullopt.
Result<std::optional<std::string>> optional_string(const Invoke& invoke, const std::string& key);
// An optional boolean: absent or null gives nullopt.
Result<std::optional<bool>> optional_bool(const Invoke& invoke, const std::string& key);
// A required JSON object whose members are all strings, in the object's
// iteration order.
Result<std::map<std::string, std::string>> required_string_map(const Invoke& invoke, const std::string& key);
// The raw JSON value of a key (absent gives nullopt). Raw payloads fail.
Result<std::optional<nlohmann::json>> optional_json(const Invoke& invoke, const std::string& key);

// What the page may send for an argument.
enum class Kind {
  RequiredText,     // a JSON string, the empty string included
  RequiredTextMap,  // a JSON object whose members are all strings
  OptionalText,     // a JSON string; absent or null means none
  OptionalBool,     // a JSON boolean; absent or null means none
  OptionalNumber,   // a JSON number; absent or null means none
  RequiredUint32,   // a JSON integer from 0 to 4294967295
  OptionalJson,     // any JSON value, null included; absent means none
  OptionalChannel,  // a channel object (fw::channel_id_of); absent or null means none
};

// One argument of a command: its key (exact, case-sensitive) and kind.
struct Spec {
  std::string_view key;
  Kind kind;
  // When not empty, the reason given for a missing or mistyped value in
  // place of the kind's own.
  std::string_view reason = {};
};

// The value that each kind reads, one alternative per kind in the order of
// Kind.
using Value = std::variant<std::string, std::map<std::string, std::string>, std::optional<std::string>,
                           std::optional<bool>, std::optional<double>, std::uint32_t,
                           std::optional<nlohmann::json>, std::optional<std::uint64_t>>;

// Reads one argument by its kind.
Result<Value> read(const Invoke& invoke, const Spec& spec);

namespace detail {

template <class M>
struct MemberOf;
template <class R, class M>
struct MemberOf<M R::*> {
  using Record = R;
  using Type = M;
};

// A member of type M holds what a kind reads as V when M is V or an
// optional V: a required text fits an optional text member, never the
// reverse, and no value is converted to another type.
template <class M, class V>
inline constexpr bool kHolds = std::is_same_v<M, V> || std::is_same_v<M, std::optional<V>>;

template <class M>
constexpr bool holds_kind(Kind kind) {
  switch (kind) {
    case Kind::RequiredText:
      return kHolds<M, std::string>;
    case Kind::RequiredTextMap:
      return kHolds<M, std::map<std::string, std::string>>;
    case Kind::OptionalText:
      return kHolds<M, std::optional<std::string>>;
    case Kind::OptionalBool:
      return kHolds<M, std::optional<bool>>;
    case Kind::OptionalNumber:
      return kHolds<M, std::optional<double>>;
    case Kind::RequiredUint32:
      return kHolds<M, std::uint32_t>;
    case Kind::OptionalJson:
      return kHolds<M, std::optional<nlohmann::json>>;
    case Kind::OptionalChannel:
      return kHolds<M, std::optional<std::uint64_t>>;
  }
  return false;
}

template <class M>
void store(M& member, Value&& value) {
  std::visit(
      [&member](auto&& v) {
        if constexpr (kHolds<M, std::decay_t<decltype(v)>>) member = std::move(v);
      },
      std::move(value));
}

std::string unfit_argument_text(const Invoke& invoke, const Spec& spec);

}  // namespace detail

// One member of a request record, under the key that fills it.
template <class Record>
struct Field {
  std::string_view key;
  bool (*holds)(Kind);              // whether the member can hold what the kind reads
  void (*store)(Record&, Value&&);  // stores a value of a kind that it holds
};

// field<&Request::member>("key")
template <auto Member>
constexpr Field<typename detail::MemberOf<decltype(Member)>::Record> field(std::string_view key) {
  using M = detail::MemberOf<decltype(Member)>;
  return {key, &detail::holds_kind<typename M::Type>,
          [](typename M::Record& r, Value&& v) { detail::store(r.*Member, std::move(v)); }};
}

template <class Record>
const Field<Record>* find_field(std::span<const Field<Record>> fields, std::string_view key) {
  for (const Field<Record>& f : fields)
    if (f.key == key) return &f;
  return nullptr;
}

// Whether every argument of the table has a field that holds its kind.
template <class Record>
bool fits(std::span<const Spec> specs, std::span<const Field<Record>> fields) {
  for (const Spec& s : specs) {
    const Field<Record>* f = find_field(fields, s.key);
    if (f == nullptr || !f->holds(s.kind)) return false;
  }
  return true;
}

// Reads the arguments of `specs` in table order into `record`; the first
// argument error stops the reading and is returned, the remaining arguments
// unread. An argument that no field holds is an error of the same form.
template <class Record>
Status read_into(const Invoke& invoke, std::span<const Spec> specs, std::span<const Field<Record>> fields,
                 Record& record) {
  for (const Spec& s : specs) {
    const Field<Record>* f = find_field(fields, s.key);
    if (f == nullptr || !f->holds(s.kind)) return make_error(detail::unfit_argument_text(invoke, s));
    Result<Value> v = read(invoke, s);
    if (!v) return make_error(v.error());
    f->store(record, std::move(v).value());
  }
  return ok_status();
}

template <class Record>
Result<Record> read_record(const Invoke& invoke, std::span<const Spec> specs,
                           std::span<const Field<Record>> fields) {
  Record record{};
  Status s = read_into(invoke, specs, fields, record);
  if (!s) return make_error(s.error());
  return record;
}

}  // namespace fw::args
