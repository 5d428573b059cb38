/*
 * Holds the application's runtime pieces: a locked table of shared resources keyed by counter ids,
 * and an AppHandle that posts scripts, events and exit to the main thread's window system. App
 * routes each invoke to a framework plugin or module, or to the program's command handler, after
 * the permission check. Builder builds the PageProtocol, starts the backend, opens the configured
 * windows and runs the loop.
 */
#include "fw/app.h"

#include <cstdio>
#include <cstdlib>

#include "fw/backend.h"
#include "fw/page_api.h"
#include "fw/permissions.h"
#include "fw/protocol.h"

namespace fw {

// Ids come from a counter that close never gives back, so later adds do not hand out a closed id
// again while the counter has room.
std::uint32_t ResourceTable::add(std::shared_ptr<void> resource) {
  std::lock_guard lock(mutex_);
  std::uint32_t rid = next_++;
  items_.emplace(rid, std::move(resource));
  return rid;
}

// Returns a copy of the shared pointer, so the resource stays alive for this caller even if
// another thread closes its id meanwhile; an unknown or closed id gives nullptr.
std::shared_ptr<void> ResourceTable::get(std::uint32_t rid) const {
  std::lock_guard lock(mutex_);
  auto it = items_.find(rid);
  return it == items_.end() ? nullptr : it->second;
}

bool ResourceTable::close(std::uint32_t rid) {
  std::lock_guard lock(mutex_);
  return items_.erase(rid) > 0;
}

AppHandle::AppHandle(const AppContext* context, TaskRuntime* runtime, MainThread* main_thread,
                     const PathResolver* paths, WindowSystem* windows)
    : context_(context), runtime_(runtime), main_thread_(main_thread), paths_(paths), windows_(windows) {}

void AppHandle::send_channel(const std::string& webview_label, std::uint64_t channel_id,
                             const nlohmann::json& message) {
  if (!windows_) return;
  // The script is built on the calling thread and only its evaluation is posted; with no window
  // system the message is dropped.
  std::string script = page_api_call(kPageIpcObject, "channel", {channel_id, message});
  WindowSystem* ws = windows_;
  main_thread_->post([ws, webview_label, script = std::move(script)]() mutable {
    ws->eval_in_webview(webview_label, std::move(script));
  });
}

void AppHandle::emit_event(const std::string& event, const nlohmann::json& payload,
                           const std::vector<std::string>& targets) {
  if (!windows_) return;
  WindowSystem* ws = windows_;
  main_thread_->post([ws, event, payload, targets] { ws->deliver_event(event, payload, targets); });
}

void AppHandle::exit(int code) {
  // Without a window system there is no main loop to end, so the process exits at once from the
  // calling thread.
  if (windows_) {
    WindowSystem* ws = windows_;
    main_thread_->post([ws, code] { ws->exit(code); });
  } else {
    std::exit(code);
  }
}

// A channel is an object whose "__channel__" member is an unsigned integer: {"__channel__": 7}
// gives 7, while a negative, string or missing member gives nullopt.
std::optional<std::uint64_t> channel_id_of(const nlohmann::json& value) {
  if (!value.is_object()) return std::nullopt;
  auto it = value.find("__channel__");
  if (it == value.end() || !it->is_number_unsigned()) return std::nullopt;
  return it->get<std::uint64_t>();
}

App::App(std::shared_ptr<AppHandle> handle, std::vector<std::unique_ptr<Plugin>> plugins,
         CommandHandler handler)
    : handle_(std::move(handle)), plugins_(std::move(plugins)), handler_(std::move(handler)) {
  for (auto& p : plugins_) p->setup(handle_);
}

void App::register_module(const std::string& module, OperationHandler handler) {
  modules_[module] = std::move(handler);
}

std::string operation_not_supported_text(const std::string& operation) {
  return "operation " + operation + " is not supported by this platform";
}

void App::dispatch(Invoke invoke) {
  if (!invoke.app) invoke.app = handle_;
  const PermissionGate* gate = handle_->context().permission_gate.get();
  const std::string& name = invoke.command;

  // A framework call is checked by the gate when one is configured; without a gate only calls from
  // the local origin pass.
  if (name.rfind(kFrameworkPrefix, 0) == 0) {
    std::string op = name.substr(kFrameworkPrefix.size());  // "module:operation"
    if (gate) {
      if (auto refusal = gate->check_operation(name, op, invoke)) {
        invoke.responder->reject_text(*refusal);
        return;
      }
    } else if (invoke.origin.kind != OriginKind::Local) {
      invoke.responder->reject_text(PermissionGate::refusal_text(name));
      return;
    }
    // "window:minimize" splits into module "window" and rest "minimize"; a name without a colon is
    // all module with an empty rest. Plugins are searched before registered modules, so a plugin
    // of the same name takes the call.
    std::size_t colon = op.find(':');
    std::string module = op.substr(0, colon);
    std::string rest = colon == std::string::npos ? std::string() : op.substr(colon + 1);
    for (auto& p : plugins_) {
      if (p->name() == module) {
        p->handle(rest, invoke);
        return;
      }
    }
    auto it = modules_.find(module);
    if (it != modules_.end()) {
      it->second(rest, invoke);
      return;
    }
    invoke.responder->reject_text(operation_not_supported_text(op));
    return;
  }

  // The program's own commands.
  if (gate) {
    if (auto refusal = gate->check_app_command(invoke)) {
      invoke.responder->reject_text(*refusal);
      return;
    }
  } else if (invoke.origin.kind != OriginKind::Local) {
    invoke.responder->reject_text(PermissionGate::refusal_text(name));
    return;
  }
  // The responder is kept in its own pointer so a rejection can still be sent whatever the handler
  // did with the invoke; no handler or a false return rejects as command not found.
  ResponderPtr responder = invoke.responder;
  bool handled = handler_ && handler_(invoke);
  if (!handled) responder->reject_text(command_not_found_text(name));
}

Builder::Builder() = default;
Builder::~Builder() = default;
Builder::Builder(Builder&&) noexcept = default;
Builder& Builder::operator=(Builder&&) noexcept = default;

Builder Builder::default_builder() {
  return Builder();
}

Result<int> Builder::run(WindowBackend& backend, AppContext context) {
  protocol_ =
      std::make_unique<PageProtocol>(backend, std::move(context), std::move(plugins_), std::move(handler_));
  // Windows are opened only after the backend has started; a failure of either step becomes the
  // setup error and the loop never runs.
  Status started = backend.start(*protocol_);
  if (started) started = protocol_->open_configured_windows();
  if (!started) return make_error("Failed to setup app: " + started.error());
  return backend.run_loop();
}

void exit_process(const Result<int>& outcome) {
  if (!outcome) exit_with_report("fatal error: " + outcome.error());
  // _Exit skips atexit handlers and stream flushing, so every stream is flushed first; an error
  // result never gets here because exit_with_report does not return.
  std::fflush(nullptr);
  std::_Exit(*outcome);
}

void exit_with_report(const std::string& report) {
  std::fprintf(stderr, "%s\n", report.c_str());
  std::fflush(nullptr);
  std::_Exit(kSetupFailureExitCode);
}

Builder& Builder::plugin(std::unique_ptr<Plugin> plugin) {
  plugins_.push_back(std::move(plugin));
  return *this;
}

Builder& Builder::invoke_handler(CommandHandler handler) {
  handler_ = std::move(handler);
  return *this;
}

}  // namespace fw
