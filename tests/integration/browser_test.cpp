// Headless Chromium against the in-process server: the API browser page and
// the cross-origin policy (tests/browser/browser_checks.mjs does the driving).
#include <gtest/gtest.h>

#include <sys/wait.h>

#include <string>

#include "support/shell_command.h"
#include "support/test_app.h"

namespace {

TEST(Browser, ApiBrowserAndCrossOriginPolicy) {
  const std::string command = "cd '" PROJECT_SOURCE_DIR "' && node tests/browser/browser_checks.mjs " +
                              std::to_string(support::Port()) + " 2>&1";
  support::CommandRun run = support::RunShellCommand(command);
  std::printf("%s", run.output.c_str());
  ASSERT_TRUE(WIFEXITED(run.wait_status)) << run.output;
  EXPECT_EQ(WEXITSTATUS(run.wait_status), 0) << run.output;
  EXPECT_NE(run.output.find("4 passed, 0 failed"), std::string::npos) << run.output;
}

}  // namespace
