// Running the application builder on Windows: without a web view backend the
// configured window cannot be created, and the process ends with the
// start-up failure report and exit code 101.
#include <gtest/gtest.h>

#include "fw/app.h"
#include "fw/context.h"

namespace {

TEST(BuilderDeathTest, RunEndsWithTheSetupFailure) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        fw::AppContext context;
        context.config.windows.push_back(fw::WindowConfig{});
        (void)fw::Builder::default_builder().run(std::move(context));
      },
      ::testing::ExitedWithCode(101),
      "fatal error: Failed to setup app: cannot create the web view of window \"main\"");
}

}  // namespace
