// The permission table and the permission gate: which framework operation a
// window of the program's own page may call.
#pragma once

#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "fw/invoke.h"

namespace fw {

enum class ExecutionContext { Local, Remote };

struct CommandGrant {
  ExecutionContext context = ExecutionContext::Local;
  std::string remote_url_pattern;     // only for Remote
  std::vector<std::string> windows;   // glob patterns on the window label
  std::vector<std::string> webviews;  // glob patterns on the web-view label
  std::optional<std::string> scope;   // key into command_scopes
};

struct PermissionTable {
  // operation name ("module:operation") -> grants; kept in ascending order
  std::map<std::string, std::vector<CommandGrant>> allowed;
  std::map<std::string, std::vector<CommandGrant>> denied;
  std::map<std::string, std::vector<std::string>> command_scopes;
  std::map<std::string, std::vector<std::string>> global_scopes;
  bool app_permissions = false;  // whether the program's own commands are in the table
};

// Whole-string glob matching: '*' any run, '?' one character, '[...]' a set.
bool glob_match(std::string_view pattern, std::string_view text);

class PermissionGate {
 public:
  explicit PermissionGate(PermissionTable table);
  const PermissionTable& table() const { return table_; }

  // The grants that apply to the call, or an empty list.
  std::vector<const CommandGrant*> resolve(std::string_view operation, std::string_view window,
                                           std::string_view webview, const CallOrigin& origin) const;

  // Whether a framework operation may run: nullopt when allowed, else the
  // refusal text "Command <name as sent> not allowed by ACL".
  std::optional<std::string> check_operation(std::string_view sent_name, std::string_view operation,
                                             const Invoke& invoke) const;
  // Whether a program command (no framework prefix) may reach the handler.
  std::optional<std::string> check_app_command(const Invoke& invoke) const;

  static std::string refusal_text(std::string_view sent_name);

 private:
  PermissionTable table_;
};

}  // namespace fw
