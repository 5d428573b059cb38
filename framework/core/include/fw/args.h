// Reading a command's named arguments from an invoke's payload, with the
// framework's argument-error text. A raw byte payload has no named
// arguments; a JSON payload that is not an object has no keys.
#pragma once

#include <map>
#include <optional>
#include <string>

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
Result<std::map<std::string, std::string>> required_string_map(const Invoke& invoke,
                                                              const std::string& key);
// The raw JSON value of a key (absent gives nullopt). Raw payloads fail.
Result<std::optional<nlohmann::json>> optional_json(const Invoke& invoke, const std::string& key);

}  // namespace fw::args
