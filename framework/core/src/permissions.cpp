/*
 * Decides whether an invoke may run. A denied entry matching the caller's window or webview label
 * refuses at once, whatever the origin. Otherwise at least one grant must match the origin's kind,
 * plus its URL pattern for remote calls, and the window or webview label. Labels and URLs are
 * compared with glob_match, which supports *, ? and bracket sets. Program commands are free for
 * local callers and refused for remote ones when no app permission table exists; otherwise they
 * are checked as operations under app-commands.
 */
#include "fw/permissions.h"

#include "fw/context.h"

namespace fw {

bool glob_match(std::string_view p, std::string_view t) {
  // star_p is the last '*' seen and star_t the text position it has absorbed up to, which is the
  // point the matcher backtracks to.
  std::size_t pi = 0, ti = 0, star_p = std::string_view::npos, star_t = 0;
  auto match_set = [&](std::size_t& i, char c) -> bool {
    // p[i] == '['; on return i is past the closing ']'.
    std::size_t j = i + 1;
    // A leading '!' or '^' negates the set.
    bool negate = j < p.size() && (p[j] == '!' || p[j] == '^');
    if (negate) ++j;
    bool found = false, first = true;
    // A ']' right after the opening bracket, or after the negation, is a literal member.
    for (; j < p.size() && (p[j] != ']' || first); ++j, first = false) {
      // "a-z" is an inclusive range. A '-' just before ']' stays literal.
      if (j + 2 < p.size() && p[j + 1] == '-' && p[j + 2] != ']') {
        if (c >= p[j] && c <= p[j + 2]) found = true;
        j += 2;
      } else if (p[j] == c) {
        found = true;
      }
    }
    i = j + 1;
    // Negation flips the result, so "[!ab]" matches 'c' and not 'a'.
    return found != negate;
  };
  while (ti < t.size()) {
    if (pi < p.size() && p[pi] == '*') {
      star_p = pi++;
      star_t = ti;
      continue;
    }
    if (pi < p.size()) {
      if (p[pi] == '?') {
        ++pi, ++ti;
        continue;
      }
      // '[' opens a set only when a ']' exists at least two places on, so an unclosed '[' is a
      // literal character.
      if (p[pi] == '[' && p.find(']', pi + 2) != std::string_view::npos) {
        std::size_t i = pi;
        if (match_set(i, t[ti])) {
          pi = i, ++ti;
          continue;
        }
      } else if (p[pi] == t[ti]) {
        ++pi, ++ti;
        continue;
      }
    }
    // On a mismatch, the last star absorbs one more text character and matching retries from after
    // it. For example, "a*c" against "abc" fails 'c' against 'b', then absorbs 'b' and matches.
    if (star_p == std::string_view::npos) return false;
    pi = star_p + 1;
    ti = ++star_t;
  }
  while (pi < p.size() && p[pi] == '*') ++pi;
  // Trailing stars match the empty rest of the text.
  return pi == p.size();
}

PermissionGate::PermissionGate(PermissionTable table) : table_(std::move(table)) {}

std::string PermissionGate::refusal_text(std::string_view sent_name) {
  return "Command " + std::string(sent_name) + " not allowed by ACL";
}

// Returns every grant allowed for the operation whose context fits the origin and whose window or
// webview patterns match. It is empty when the operation has no grants.
std::vector<const CommandGrant*> PermissionGate::resolve(std::string_view operation, std::string_view window,
                                                         std::string_view webview,
                                                         const CallOrigin& origin) const {
  std::vector<const CommandGrant*> out;
  auto it = table_.allowed.find(std::string(operation));
  if (it == table_.allowed.end()) return out;
  for (const auto& g : it->second) {
    // A local call needs a Local grant. A remote call needs a Remote grant whose URL pattern
    // matches the origin URL.
    bool context_ok = origin.kind == OriginKind::Local ? g.context == ExecutionContext::Local
                                                       : g.context == ExecutionContext::Remote &&
                                                             glob_match(g.remote_url_pattern, origin.url);
    if (!context_ok) continue;
    bool label_ok = false;
    for (const auto& w : g.webviews)
      if (glob_match(w, webview)) label_ok = true;
    for (const auto& w : g.windows)
      if (glob_match(w, window)) label_ok = true;
    if (label_ok) out.push_back(&g);
  }
  return out;
}

std::optional<std::string> PermissionGate::check_operation(std::string_view sent_name,
                                                           std::string_view operation,
                                                           const Invoke& invoke) const {
  // Denied entries win over grants.
  auto d = table_.denied.find(std::string(operation));
  if (d != table_.denied.end()) {
    for (const auto& g : d->second) {
      for (const auto& w : g.windows)
        if (glob_match(w, invoke.window_label)) return refusal_text(sent_name);
      for (const auto& w : g.webviews)
        if (glob_match(w, invoke.webview_label)) return refusal_text(sent_name);
    }
  }
  // With no matching grant the call is refused, so a granted operation still needs a grant for
  // this context and label.
  if (resolve(operation, invoke.window_label, invoke.webview_label, invoke.origin).empty())
    return refusal_text(sent_name);
  return std::nullopt;
}

std::optional<std::string> PermissionGate::check_app_command(const Invoke& invoke) const {
  // Without app permissions, local callers run any program command and remote callers none.
  if (!table_.app_permissions && invoke.origin.kind == OriginKind::Local) return std::nullopt;
  if (!table_.app_permissions) return refusal_text(invoke.command);
  // With permissions for the program's own commands, they are looked up like
  // framework operations under the module "app-commands".
  std::string op = "app-commands:" + invoke.command;
  // The refusal text names the command as sent, not the app-commands operation.
  return check_operation(invoke.command, op, invoke);
}

}  // namespace fw
