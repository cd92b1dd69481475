// The server program itself under SIGTERM, as a supervisor stops it: it
// drains and exits 0, at the latest when the drain time is up; a second
// SIGTERM during the drain ends it at once.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/wait.h>

#include <cstdlib>
#include <filesystem>
#include <future>
#include <thread>

#include "support/http_client.h"
#include "support/locked_table.h"
#include "support/server_process.h"
#include "support/test_app.h"

namespace {

using namespace std::chrono_literals;

// The tests run the server program as a child process, send it SIGTERM and judge its exit status
// and output. Two of them lock the events table so that a request stays unfinished inside the
// server, and wait until it is really blocked before signalling, since an idle server would drain
// at once. The lock is released before waiting for that request's result.
std::string DatabaseName() {
  const char* name = std::getenv("TEST_DB_NAME");
  return name && *name ? name : "events_test";
}

// The program on the test database (made and migrated by the in-process
// server), draining for at most `drain_seconds`.
std::unique_ptr<support::ServerProcess> StartProgram(int drain_seconds) {
  support::Port();
  auto program = std::make_unique<support::ServerProcess>(
      std::vector<std::string>{"DB_NAME=" + DatabaseName(), "DRAIN_SECONDS=" + std::to_string(drain_seconds)},
      std::filesystem::temp_directory_path().string());
  EXPECT_TRUE(program->WaitUntilServing()) << program->Output();
  return program;
}

// Tries for at least five seconds (500 times 10 ms), because the listener closes some time after
// the signal is sent.
bool WaitForRefusal(unsigned short port) {
  for (int i = 0; i < 500; ++i) {
    if (support::ConnectionRefused(port)) return true;
    std::this_thread::sleep_for(10ms);
  }
  return false;
}

// An empty status means the process did not end in time; that and death by a signal both count as
// false, whatever the code.
bool ExitedWith(const std::optional<int>& status, int code) {
  return status && WIFEXITED(*status) && WEXITSTATUS(*status) == code;
}

TEST(ProcessDrainTest, SigtermDrainsAndExitsZero) {
  // The drain time is longer than the 20 s allowed for the exit, so a pass shows that the server
  // left because it was idle, not because time ran out.
  auto program = StartProgram(30);
  ASSERT_EQ(support::Request(program->Port(), "GET", "/public/events").status, 200);
  program->Signal(SIGTERM);
  auto status = program->WaitForExit(20s);
  EXPECT_TRUE(ExitedWith(status, 0)) << program->Output();
  const std::string output = program->Output();
  EXPECT_NE(output.find("Draining: new connections are refused"), std::string::npos) << output;
  EXPECT_NE(output.find("Drained: every connection finished"), std::string::npos) << output;
}

TEST(ProcessDrainTest, DrainTimeBoundsARequestThatDoesNotFinish) {
  auto program = StartProgram(1);
  support::LockedTable lock("events");
  // Runs on its own thread because the call blocks on the locked table. Its answer is not checked,
  // as the server closes the connection unfinished.
  auto answer = std::async(std::launch::async,
                           [port = program->Port()] { return support::Request(port, "GET", "/public/events"); });
  ASSERT_TRUE(lock.WaitForWaiter());
  program->Signal(SIGTERM);
  auto status = program->WaitForExit(20s);
  EXPECT_TRUE(ExitedWith(status, 0)) << program->Output();
  EXPECT_NE(program->Output().find("Drain time is up: closing 1 unfinished connections"), std::string::npos)
      << program->Output();
  lock.Unlock();
  answer.wait();
}

TEST(ProcessDrainTest, SecondSigtermEndsTheDrainAtOnce) {
  // With 300 s to drain, an exit within the 20 s below can only come from the second signal.
  auto program = StartProgram(300);
  support::LockedTable lock("events");
  auto answer = std::async(std::launch::async,
                           [port = program->Port()] { return support::Request(port, "GET", "/public/events"); });
  ASSERT_TRUE(lock.WaitForWaiter());
  program->Signal(SIGTERM);
  // Refused connections show that the first signal was acted on. Two SIGTERMs sent back to back
  // could merge into one while pending, and the second would be lost.
  ASSERT_TRUE(WaitForRefusal(program->Port())) << program->Output();
  EXPECT_FALSE(program->WaitForExit(500ms)) << "the drain did not wait for the request";
  program->Signal(SIGTERM);
  auto status = program->WaitForExit(20s);
  ASSERT_TRUE(status) << "still draining after a second SIGTERM";
  // The process must die from the signal itself, which a supervisor can tell apart from the exit
  // code 0 of a completed drain.
  EXPECT_TRUE(WIFSIGNALED(*status) && WTERMSIG(*status) == SIGTERM) << program->Output();
  lock.Unlock();
  answer.wait();
}

}  // namespace
