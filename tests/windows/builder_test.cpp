// Running the application builder on Windows: without a web view backend the
// configured window cannot be created, the run gives the start-up failure,
// and the process ends with its report and exit code 101.
#include <gtest/gtest.h>

#include "fw/app.h"
#include "fw/context.h"
#include "fw/no_webview.h"

namespace {

fw::AppContext one_window_context() {
  fw::AppContext context;
  context.config.windows.push_back(fw::WindowConfig{});
  context.page_server = [](const fw::PageRequest&) { return fw::PageResponse{}; };
  return context;
}

TEST(Builder, RunGivesTheSetupFailure) {
  fw::NoWebViewBackend backend;
  auto ran = fw::Builder::default_builder().run(backend, one_window_context());
  ASSERT_FALSE(ran.ok());
  EXPECT_EQ(ran.error(),
            "Failed to setup app: cannot create the web view of window \"main\": this build has no web view "
            "backend for Windows");
}

TEST(BuilderDeathTest, RunEndsWithTheSetupFailure) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        fw::NoWebViewBackend backend;
        fw::exit_process(fw::Builder::default_builder().run(backend, one_window_context()));
      },
      ::testing::ExitedWithCode(101),
      "fatal error: Failed to setup app: cannot create the web view of window \"main\"");
}

}  // namespace
