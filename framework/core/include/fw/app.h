// The application core shared by every backend: the application handle that
// commands receive, plugins, and the routing of each invoke through the
// permission gate to a framework module, a plugin or the program's handler.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "fw/context.h"
#include "fw/invoke.h"
#include "fw/paths.h"
#include "fw/result.h"
#include "fw/runtime.h"

namespace fw {

// Command names of framework operations: "fw:" + module + ":" + operation,
// for example "fw:window:minimize". The gate checks "module:operation".
inline constexpr std::string_view kFrameworkPrefix = "fw:";

// Window-system services the backend provides to the core (absent in tests
// that run without a window).
class WindowSystem {
 public:
  virtual ~WindowSystem() = default;
  // Runs a script in the page of the web view with this label (main thread).
  virtual void eval_in_webview(const std::string& label, std::string script) = 0;
  virtual std::vector<std::string> webview_labels() const = 0;
  // Ends the event loop and the process with this exit code.
  virtual void exit(int code) = 0;
  // Delivers an event to the pages of the given web views (all when targets
  // is empty) that listen for it. A window system that keeps no listeners
  // has no page to deliver to.
  virtual void deliver_event(const std::string& /*event*/, const nlohmann::json& /*payload*/,
                             const std::vector<std::string>& /*targets*/) {}
};

// Handles that the framework gives to the page (an update found by a check,
// say); the page releases them with resources:close.
class ResourceTable {
 public:
  std::uint32_t add(std::shared_ptr<void> resource);
  std::shared_ptr<void> get(std::uint32_t rid) const;
  bool close(std::uint32_t rid);

 private:
  mutable std::mutex mutex_;
  std::uint32_t next_ = 1;
  std::map<std::uint32_t, std::shared_ptr<void>> items_;
};

// The application handle: supplied by the framework with every invoke.
class AppHandle {
 public:
  AppHandle(const AppContext* context, TaskRuntime* runtime, MainThread* main_thread,
            const PathResolver* paths, WindowSystem* windows = nullptr);

  const AppContext& context() const { return *context_; }
  const AppConfig& config() const { return context_->config; }
  TaskRuntime& runtime() const { return *runtime_; }
  MainThread& main_thread() const { return *main_thread_; }
  const PathResolver& path() const { return *paths_; }
  ResourceTable& resources() { return resources_; }
  WindowSystem* windows() const { return windows_; }
  void set_windows(WindowSystem* windows) { windows_ = windows; }

  // Sends one message on a page channel of the given web view; safe from any
  // thread (the script runs on the main thread).
  void send_channel(const std::string& webview_label, std::uint64_t channel_id,
                    const nlohmann::json& message);
  // Delivers an event to the listeners of the given web views (all when
  // targets is empty); safe from any thread (delivery runs on the main
  // thread).
  void emit_event(const std::string& event, const nlohmann::json& payload,
                  const std::vector<std::string>& targets = {});
  // Ends the process with this code (from the event loop when there is one).
  void exit(int code);

 private:
  const AppContext* context_;
  TaskRuntime* runtime_;
  MainThread* main_thread_;
  const PathResolver* paths_;
  WindowSystem* windows_;
  ResourceTable resources_;
};

// A page channel argument: the page passes {"__channel__": id}.
std::optional<std::uint64_t> channel_id_of(const nlohmann::json& value);

// A framework operation handler: "operation" is the part after the module.
using OperationHandler = std::function<void(const std::string& operation, Invoke& invoke)>;

class Plugin {
 public:
  virtual ~Plugin() = default;
  virtual std::string name() const = 0;  // its module name: "shell", "updater"
  virtual void setup(const std::shared_ptr<AppHandle>& /*app*/) {}
  // Handles "fw:<name>:<operation>" after the gate allowed it; answers the
  // invoke exactly once (an unknown operation rejects).
  virtual void handle(const std::string& operation, Invoke& invoke) = 0;
};

// Routes invokes. Thread-safe: dispatch may be called from any thread.
class App {
 public:
  App(std::shared_ptr<AppHandle> handle, std::vector<std::unique_ptr<Plugin>> plugins,
      CommandHandler handler);

  // A module of the framework's own operations ("window", "event", ...).
  void register_module(const std::string& module, OperationHandler handler);

  // Every invoke from a page enters here and is answered exactly once.
  void dispatch(Invoke invoke);

  const std::shared_ptr<AppHandle>& handle() const { return handle_; }

 private:
  std::shared_ptr<AppHandle> handle_;
  std::vector<std::unique_ptr<Plugin>> plugins_;
  CommandHandler handler_;
  std::map<std::string, OperationHandler> modules_;
};

// The text of a framework operation that passes the gate but that this
// backend does not provide.
std::string operation_not_supported_text(const std::string& operation);

class PageProtocol;
class WindowBackend;

// The application builder: plugins and the command handler, then run.
class Builder {
 public:
  Builder();
  ~Builder();
  Builder(Builder&&) noexcept;
  Builder& operator=(Builder&&) noexcept;

  static Builder default_builder();
  Builder& plugin(std::unique_ptr<Plugin> plugin);
  Builder& invoke_handler(CommandHandler handler);
  // Builds the application over the backend, opens the configured windows
  // and runs the backend's event loop on the calling thread until the
  // application ends. Gives the exit code the application ended with, or
  // "Failed to setup app: <reason>" when it could not start. The
  // application stays with the builder, so that work still running on its
  // threads keeps what it uses until the process ends.
  Result<int> run(WindowBackend& backend, AppContext context);

 private:
  std::vector<std::unique_ptr<Plugin>> plugins_;
  CommandHandler handler_;
  std::unique_ptr<PageProtocol> protocol_;
};

// The exit code of an application that could not start.
inline constexpr int kSetupFailureExitCode = 101;

// Ends the process: with the run's exit code, or, for an error, with the
// report "fatal error: <error>" on standard error and exit code 101.
[[noreturn]] void exit_process(const Result<int>& outcome);
// Ends the process with exit code 101 after writing the report line to
// standard error; the one place a failed start ends.
[[noreturn]] void exit_with_report(const std::string& report);

}  // namespace fw
