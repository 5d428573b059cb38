/*
 * Runs a function on a new pthread with the requested stack size and name, and blocks until it
 * returns. The function and name travel in a heap Start object. The thread frees it after the
 * call, or the caller frees it if creation fails.
 */
#include <pthread.h>

#include <cstring>
#include <string>

#include "platform/fs.h"
#include "platform/thread.h"

namespace velloom::platform {

fw::Status run_on_thread(std::size_t stack_size, const char* name, std::function<void()> fn) {
  pthread_attr_t attr;
  pthread_attr_init(&attr);
  int rc = pthread_attr_setstacksize(&attr, stack_size);
  if (rc != 0) {
    pthread_attr_destroy(&attr);
    return fw::make_error(os_error_text(rc));
  }
  struct Start {
    std::function<void()> fn;
    std::string name;
  };
  auto* start = new Start{std::move(fn), name};
  pthread_t thread;
  rc = pthread_create(
      &thread, &attr,
      [](void* p) -> void* {
        auto* s = static_cast<Start*>(p);
        // Linux thread names hold at most 15 bytes plus the terminating NUL, and longer names are
        // refused, so the name is cut first.
        pthread_setname_np(pthread_self(), s->name.substr(0, 15).c_str());
        s->fn();
        delete s;
        return nullptr;
      },
      start);
  pthread_attr_destroy(&attr);
  if (rc != 0) {
    delete start;
    return fw::make_error(os_error_text(rc));
  }
  pthread_join(thread, nullptr);
  return fw::ok_status();
}

}  // namespace velloom::platform
