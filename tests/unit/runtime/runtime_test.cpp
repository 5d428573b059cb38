// The task runtime: failing tasks and long waits do not cost the process or
// the workers.
#include "fw/runtime.h"

#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <memory>
#include <stdexcept>

#include "fw/invoke.h"

namespace {

using namespace std::chrono_literals;

// Exceptions thrown by a task stay inside the runtime. A responder held only by the failed task
// still ends up answered unresolved, and the single worker keeps taking tasks.
TEST(TaskRuntime, ThrowingTaskRejectsWhatItHeldAndTheWorkerGoesOn) {
  fw::TaskRuntime runtime(1);
  std::promise<std::pair<bool, std::string>> answer;
  auto responder = std::make_shared<fw::Responder>([&answer](bool resolved, std::string text) {
    answer.set_value({resolved, std::move(text)});
  });
  runtime.spawn([responder] { throw std::runtime_error("out of memory"); });
  // After the reset, the task's captured copy is the only reference left to the responder.
  responder.reset();
  auto held = answer.get_future();
  ASSERT_EQ(held.wait_for(10s), std::future_status::ready);
  EXPECT_FALSE(held.get().first);

  std::promise<void> later;
  // A thrown value that is not a std::exception must not stop the worker either; the next task
  // still runs.
  runtime.spawn([] { throw 42; });
  runtime.spawn([&later] { later.set_value(); });
  EXPECT_EQ(later.get_future().wait_for(10s), std::future_status::ready);
}

TEST(TaskRuntime, BlockingTasksDoNotWaitForBusyWorkers) {
  fw::TaskRuntime runtime(2);
  std::promise<void> release;
  std::shared_future<void> released = release.get_future().share();
  // Occupies every worker with a task that waits for release, so only a separate thread can run
  // the blocking tasks below.
  for (std::size_t i = 0; i < runtime.worker_count(); ++i) runtime.spawn([released] { released.wait(); });

  std::promise<void> ran;
  ASSERT_TRUE(runtime.spawn_blocking([&ran] { ran.set_value(); }));
  EXPECT_EQ(ran.get_future().wait_for(10s), std::future_status::ready);
  // A blocking task that throws ends its own thread only.
  std::promise<void> after;
  ASSERT_TRUE(runtime.spawn_blocking([] { throw std::runtime_error("lost"); }));
  ASSERT_TRUE(runtime.spawn_blocking([&after] { after.set_value(); }));
  EXPECT_EQ(after.get_future().wait_for(10s), std::future_status::ready);
  // Lets the worker tasks finish before the runtime is destroyed at the end of the scope.
  release.set_value();
}

}  // namespace
