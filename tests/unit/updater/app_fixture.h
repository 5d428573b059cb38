// A window-less application handle for plugin tests: channel messages and
// the exit request are recorded instead of reaching a web view.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <future>
#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "fw/app.h"

namespace updater_test {

class InlineMainThread : public fw::MainThread {
 public:
  void post(std::function<void()> fn) override { fn(); }
};

class NoPaths : public fw::PathResolver {
 public:
  std::optional<std::string> known_folder(fw::KnownFolder) const override { return std::nullopt; }
};

class RecordingWindows : public fw::WindowSystem {
 public:
  struct Message {
    std::string webview;
    std::uint64_t channel;
    nlohmann::json value;
  };

  void eval_in_webview(const std::string& label, std::string script) override {
    std::size_t at = script.find(".channel(");
    if (at == std::string::npos) return;
    std::size_t comma = script.find(',', at);
    Message m{label, std::stoull(script.substr(at + 9, comma - at - 9)),
              nlohmann::json::parse(script.substr(comma + 1, script.size() - comma - 2))};
    std::lock_guard lock(mutex_);
    messages_.push_back(std::move(m));
  }
  std::vector<std::string> webview_labels() const override { return {"main"}; }
  void exit(int code) override {
    std::lock_guard lock(mutex_);
    exit_codes_.push_back(code);
    cv_.notify_all();
  }

  std::vector<Message> messages() const {
    std::lock_guard lock(mutex_);
    return messages_;
  }
  std::vector<int> exit_codes() const {
    std::lock_guard lock(mutex_);
    return exit_codes_;
  }
  bool wait_exit(std::chrono::milliseconds limit) {
    std::unique_lock lock(mutex_);
    return cv_.wait_for(lock, limit, [&] { return !exit_codes_.empty(); });
  }

 private:
  mutable std::mutex mutex_;
  std::condition_variable cv_;
  std::vector<Message> messages_;
  std::vector<int> exit_codes_;
};

struct Answer {
  bool resolved = false;
  nlohmann::json value;
  std::string text;  // the JSON text as the page receives it
};

// One application: context, task runtime and handle.
class TestApp {
 public:
  explicit TestApp(nlohmann::json plugin_settings, std::string version = "1.2.3") {
    context_.config.version = version;
    context_.config.plugins = std::move(plugin_settings);
    context_.package_info.version = *fw::SemVer::parse(version);
    handle_ = std::make_shared<fw::AppHandle>(&context_, &runtime_, &main_thread_, &paths_, &windows_);
  }

  // Sends one invoke to the plugin; the future holds the first answer.
  std::future<Answer> call(fw::Plugin& plugin, const std::string& op, nlohmann::json args) {
    auto promise = std::make_shared<std::promise<Answer>>();
    auto future = promise->get_future();
    auto once = std::make_shared<std::once_flag>();
    fw::Invoke inv;
    inv.command = "fw:" + plugin.name() + ":" + op;
    inv.payload = fw::InvokeBody::from_json(std::move(args));
    inv.app = handle_;
    inv.window_label = "main";
    inv.webview_label = "main";
    inv.responder = std::make_shared<fw::Responder>([promise, once](bool resolved, std::string text) {
      std::call_once(*once, [&] { promise->set_value(Answer{resolved, nlohmann::json::parse(text), text}); });
    });
    plugin.handle(op, inv);
    return future;
  }

  // Waits for the answer; a call that never settles gives nullopt.
  static std::optional<Answer> wait(std::future<Answer>& f, std::chrono::milliseconds limit) {
    if (f.wait_for(limit) != std::future_status::ready) return std::nullopt;
    return f.get();
  }

  fw::AppHandle& handle() { return *handle_; }
  RecordingWindows& windows() { return windows_; }

 private:
  fw::AppContext context_;
  InlineMainThread main_thread_;
  NoPaths paths_;
  RecordingWindows windows_;
  std::shared_ptr<fw::AppHandle> handle_;
  // Declared last so that it is destroyed first: its workers finish their
  // tasks while everything they use is still there.
  fw::TaskRuntime runtime_{2};
};

}  // namespace updater_test
