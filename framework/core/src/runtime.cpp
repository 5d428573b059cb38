#include "fw/runtime.h"

#include <algorithm>
#include <cstdio>
#include <exception>
#include <system_error>

namespace fw {
namespace {

// A failing task must not end the process or its thread: what it held is
// released as it unwinds (a responder it held rejects its promise).
void run_guarded(const std::function<void()>& task) {
  try {
    task();
  } catch (const std::exception& e) {
    std::fprintf(stderr, "a background task failed: %s\n", e.what());
  } catch (...) {
    std::fprintf(stderr, "a background task failed\n");
  }
}

}  // namespace

TaskRuntime::TaskRuntime(std::size_t threads) {
  if (threads == 0) threads = std::max(2u, std::thread::hardware_concurrency());
  workers_.reserve(threads);
  for (std::size_t i = 0; i < threads; ++i) workers_.emplace_back([this] { worker_loop(); });
}

TaskRuntime::~TaskRuntime() {
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
  }
  cv_.notify_all();
  for (auto& t : workers_) t.join();
}

void TaskRuntime::spawn(std::function<void()> task) {
  {
    std::lock_guard lock(mutex_);
    queue_.push_back(std::move(task));
  }
  cv_.notify_one();
}

void TaskRuntime::worker_loop() {
  for (;;) {
    std::function<void()> task;
    {
      std::unique_lock lock(mutex_);
      cv_.wait(lock, [this] { return stopping_ || !queue_.empty(); });
      if (queue_.empty()) return;  // stopping and drained
      task = std::move(queue_.front());
      queue_.pop_front();
    }
    run_guarded(task);
  }
}

bool TaskRuntime::spawn_blocking(std::function<void()> task) {
  try {
    std::thread([task = std::move(task)] { run_guarded(task); }).detach();
    return true;
  } catch (const std::system_error&) {
    return false;
  }
}

}  // namespace fw
