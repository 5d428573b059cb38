// The multi-threaded task runtime: a fixed pool of worker threads that run
// tasks in submission order per worker. Page-file requests and asynchronous
// native commands run here, never on the main thread; work that waits for
// minutes (the updater's downloads) gets a thread of its own.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

namespace fw {

class TaskRuntime {
 public:
  // threads == 0 picks the number of hardware threads (at least 2).
  explicit TaskRuntime(std::size_t threads = 0);
  ~TaskRuntime();  // finishes queued tasks, then joins the workers
  TaskRuntime(const TaskRuntime&) = delete;
  TaskRuntime& operator=(const TaskRuntime&) = delete;

  void spawn(std::function<void()> task);
  // Runs a task that waits long (on the network, for minutes) on a thread of
  // its own, so that the workers stay free. False when no thread can be
  // started; the task is then dropped unrun.
  bool spawn_blocking(std::function<void()> task);
  std::size_t worker_count() const { return workers_.size(); }

 private:
  void worker_loop();

  std::mutex mutex_;
  std::condition_variable cv_;
  std::deque<std::function<void()>> queue_;
  bool stopping_ = false;
  std::vector<std::thread> workers_;
};

// Posts work to the thread that owns the windows (the main loop). The GTK
// backend implements it with the GLib main context; tests use a queue.
class MainThread {
 public:
  virtual ~MainThread() = default;
  virtual void post(std::function<void()> fn) = 0;
};

}  // namespace fw
