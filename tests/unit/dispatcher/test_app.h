// A window-less application for command tests: the real routing (fw::App and
// the permission gate with the program's permission table), a task runtime, a
// main thread that queues, and responders that record every answer.
#pragma once

#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "dispatcher.h"
#include "fw/app.h"
#include "fw/paths.h"
#include "permission_table.h"

namespace velloom::testing {

// Every answer a responder's sink received.
class AnswerLog {
 public:
  struct Answer {
    bool resolved;
    std::string json_text;
  };

  fw::Responder::Sink sink(const std::shared_ptr<AnswerLog>& self) {
    return [self](bool resolved, std::string json_text) {
      std::lock_guard lock(self->mutex_);
      self->answers_.push_back({resolved, std::move(json_text)});
      self->cv_.notify_all();
    };
  }

  // Waits (bounded) until at least `n` answers arrived; returns the count.
  std::size_t wait_for(std::size_t n, std::chrono::milliseconds limit = std::chrono::seconds(20)) {
    std::unique_lock lock(mutex_);
    cv_.wait_for(lock, limit, [&] { return answers_.size() >= n; });
    return answers_.size();
  }

  std::vector<Answer> answers() const {
    std::lock_guard lock(mutex_);
    return answers_;
  }
  std::size_t count() const {
    std::lock_guard lock(mutex_);
    return answers_.size();
  }

 private:
  mutable std::mutex mutex_;
  std::condition_variable cv_;
  std::vector<Answer> answers_;
};

class QueueMainThread final : public fw::MainThread {
 public:
  void post(std::function<void()> fn) override {
    std::lock_guard lock(mutex_);
    queue_.push_back(std::move(fn));
  }
  void run_pending() {
    for (;;) {
      std::function<void()> fn;
      {
        std::lock_guard lock(mutex_);
        if (queue_.empty()) return;
        fn = std::move(queue_.front());
        queue_.pop_front();
      }
      fn();
    }
  }

 private:
  std::mutex mutex_;
  std::deque<std::function<void()>> queue_;
};

inline fw::CallOrigin local_origin() {
  return {fw::OriginKind::Local, std::string(fw::kPageOrigin)};
}

class TestApp {
 public:
  explicit TestApp(const fw::PathResolver& paths = fw::system_path_resolver(), std::size_t workers = 2)
      : runtime_(workers) {
    context_.config.identifier = "com.velloom.client";
    context_.permission_gate = std::make_shared<const fw::PermissionGate>(app_capability());
    handle_ = std::make_shared<fw::AppHandle>(&context_, &runtime_, &main_thread_, &paths);
    app_ = std::make_unique<fw::App>(handle_, std::vector<std::unique_ptr<fw::Plugin>>{},
                                     fw::CommandHandler(&app_invoke_handler));
  }

  fw::App& app() { return *app_; }
  fw::TaskRuntime& runtime() { return runtime_; }
  const std::shared_ptr<fw::AppHandle>& handle() const { return handle_; }

  // Sends one invoke through the framework's routing. The invoke and its
  // responder are released before this returns, so an invoke left
  // unanswered shows as an extra (dropped) answer in the log.
  std::shared_ptr<AnswerLog> call(const std::string& command, fw::InvokeBody payload,
                                  const std::string& window = "main", fw::CallOrigin origin = local_origin(),
                                  const std::string& webview = "") {
    auto log = std::make_shared<AnswerLog>();
    fw::Invoke invoke;
    invoke.command = command;
    invoke.payload = std::move(payload);
    invoke.responder = std::make_shared<fw::Responder>(log->sink(log));
    invoke.window_label = window;
    invoke.webview_label = webview.empty() ? window : webview;
    invoke.origin = std::move(origin);
    app_->dispatch(std::move(invoke));
    return log;
  }

  std::shared_ptr<AnswerLog> call_json(const std::string& command, const nlohmann::json& args,
                                       const std::string& window = "main") {
    return call(command, fw::InvokeBody::from_json(args), window);
  }

 private:
  fw::AppContext context_;
  QueueMainThread main_thread_;
  fw::TaskRuntime runtime_;
  std::shared_ptr<fw::AppHandle> handle_;
  std::unique_ptr<fw::App> app_;
};

}  // namespace velloom::testing
