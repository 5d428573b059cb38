// A backend without a display for the page protocol's tests: it keeps each
// window's state as the verbs set it, records every verb, script and request
// answer as a line of text, and runs work posted to the main thread when the
// test pumps it.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "fw/backend.h"
#include "fw/protocol.h"

namespace protocol_test {

class RecordingBackend : public fw::WindowBackend {
 public:
  struct Window {
    fw::WindowConfig config;
    std::string url;
    std::vector<std::string> scripts;  // copied: the texts live for the call only
    fw::WindowState state;
    fw::WindowRect outer{10, 20, 800, 630}, inner{10, 50, 800, 600};
  };
  struct Finished {
    int status = 0;
    fw::HeaderList headers;
    std::string body;
  };

  fw::Status start(fw::PageProtocol& protocol) override {
    protocol_ = &protocol;
    if (!start_error.empty()) return fw::make_error(start_error);
    return fw::ok_status();
  }
  int run_loop() override {
    // The test's "event loop": runs posted work until quit (or gives -1
    // when nothing quits it in time).
    auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (!quit_code && std::chrono::steady_clock::now() < until) pump_once(std::chrono::milliseconds(50));
    return quit_code.value_or(-1);
  }
  void quit(int code) override {
    log("quit " + std::to_string(code));
    quit_code = code;
  }

  fw::Status create_window(const fw::WindowConfig& config, const fw::WindowStart& start) override {
    if (config.label == refused_label) return fw::make_error("no room for " + config.label);
    Window w;
    w.config = config;
    w.url = start.url;
    w.scripts.assign(start.scripts.begin(), start.scripts.end());
    w.state.visible = config.visible;
    w.state.decorated = config.decorations;
    w.state.resizable = config.resizable;
    w.state.maximizable = config.maximizable && config.resizable;
    w.state.minimizable = config.minimizable;
    w.state.closable = config.closable;
    w.state.always_on_top = config.always_on_top;
    windows[config.label] = w;
    log("create " + config.label + " " + start.url);
    return fw::ok_status();
  }
  void destroy_window(const std::string& label) override {
    log("destroy " + label);
    windows.erase(label);
    // Like a toolkit: the destroy is reported back.
    protocol_->window_destroyed(label);
  }
  void minimize(const std::string& label) override {
    log("minimize " + label);
    windows[label].state.minimized = true;
  }
  void set_maximized(const std::string& label, bool maximized) override {
    log("set_maximized " + label + " " + std::to_string(maximized));
    windows[label].state.maximized = maximized;
  }
  void set_visible(const std::string& label, bool visible) override {
    log("set_visible " + label + " " + std::to_string(visible));
    windows[label].state.visible = visible;
  }
  void focus(const std::string& label) override { log("focus " + label); }
  void set_always_on_top(const std::string& label, bool on_top) override {
    log("set_always_on_top " + label + " " + std::to_string(on_top));
    windows[label].state.always_on_top = on_top;
  }
  void resize(const std::string& label, int width, int height) override {
    log("resize " + label + " " + std::to_string(width) + "x" + std::to_string(height));
  }
  void move(const std::string& label, int x, int y) override {
    log("move " + label + " " + std::to_string(x) + "," + std::to_string(y));
  }
  fw::Status start_dragging(const std::string& label) override {
    log("start_dragging " + label);
    return fw::ok_status();
  }
  fw::WindowState state(const std::string& label) const override { return windows.at(label).state; }
  std::string title(const std::string& label) const override { return windows.at(label).config.title; }
  int scale_factor(const std::string&) const override { return scale; }
  fw::WindowRect geometry(const std::string& label, bool outer) const override {
    return outer ? windows.at(label).outer : windows.at(label).inner;
  }
  std::string theme() const override { return "dark"; }
  void eval_script(const std::string& label, const std::string& script) override {
    log("eval " + label + " " + script);
  }
  void finish_request(fw::RequestId id, fw::PageResponse response) override {
    std::lock_guard lock(mutex_);
    finished[id] =
        Finished{response.status, response.headers, std::string(response.body.begin(), response.body.end())};
  }
  void post(std::function<void()> fn) override {
    {
      std::lock_guard lock(mutex_);
      posted_.push_back(std::move(fn));
    }
    cv_.notify_all();
  }

  // Runs posted work until cond() holds; false when the time runs out.
  bool pump_until(const std::function<bool()>& cond,
                  std::chrono::milliseconds limit = std::chrono::seconds(10)) {
    auto until = std::chrono::steady_clock::now() + limit;
    while (!cond()) {
      if (std::chrono::steady_clock::now() > until) return false;
      pump_once(std::chrono::milliseconds(10));
    }
    return true;
  }
  void pump() {
    while (pump_once(std::chrono::milliseconds(0))) {
    }
  }
  fw::PageProtocol* protocol() const { return protocol_; }
  bool has_finished(fw::RequestId id) {
    std::lock_guard lock(mutex_);
    return finished.count(id) > 0;
  }

  std::vector<std::string> take_log() {
    std::lock_guard lock(mutex_);
    return std::exchange(log_, {});
  }

  std::map<std::string, Window> windows;
  std::map<fw::RequestId, Finished> finished;
  std::optional<int> quit_code;
  int scale = 1;
  std::string start_error;
  std::string refused_label;

 private:
  void log(std::string line) {
    std::lock_guard lock(mutex_);
    log_.push_back(std::move(line));
  }
  bool pump_once(std::chrono::milliseconds wait) {
    std::function<void()> fn;
    {
      std::unique_lock lock(mutex_);
      if (posted_.empty()) cv_.wait_for(lock, wait, [&] { return !posted_.empty(); });
      if (posted_.empty()) return false;
      fn = std::move(posted_.front());
      posted_.pop_front();
    }
    fn();
    return true;
  }

  fw::PageProtocol* protocol_ = nullptr;
  std::mutex mutex_;
  std::condition_variable cv_;
  std::deque<std::function<void()>> posted_;
  std::vector<std::string> log_;
};

}  // namespace protocol_test
