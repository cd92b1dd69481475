// Standard output is written in batches: nothing is lost or reordered, and
// what is still waiting is written when the process exits or is terminated.
#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "support/capture_output.h"
#include "support/shell_command.h"
#include "util/log.h"

namespace {

// Runs the probe program through the shell; shell_setup runs first (for
// example to start it with a signal ignored).
support::CommandRun RunProbe(const std::string& args, const std::string& shell_setup = "") {
  return support::RunShellCommand(shell_setup + "exec " + OUTPUT_PROBE_BINARY + " " + args);
}

std::string NumberedLines(int count) {
  std::string out;
  for (int i = 1; i <= count; ++i) out += "line " + std::to_string(i) + "\n";
  return out;
}

TEST(BatchedOutput, TerminationWritesWhatIsWaitingAndStillEndsTheProcessBySignal) {
  support::CommandRun run = RunProbe("500 signal");
  ASSERT_TRUE(WIFSIGNALED(run.wait_status)) << run.wait_status;
  EXPECT_EQ(WTERMSIG(run.wait_status), SIGTERM);
  EXPECT_EQ(run.output, NumberedLines(500));
}

// A reader that stopped reading must not keep a terminated process alive:
// the waiting output gets a moment, then the signal ends the process.
TEST(BatchedOutput, TerminationEndsTheProcessEvenWhenNobodyReadsTheOutput) {
  int pipe_fds[2];
  ASSERT_EQ(pipe(pipe_fds), 0);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, pipe_fds[1], STDOUT_FILENO);
  posix_spawn_file_actions_addclose(&actions, pipe_fds[0]);
  posix_spawn_file_actions_addclose(&actions, pipe_fds[1]);
  std::string program = OUTPUT_PROBE_BINARY, lines = "300000", ending = "wait";
  char* argv[] = {program.data(), lines.data(), ending.data(), nullptr};
  pid_t pid = 0;
  ASSERT_EQ(posix_spawn(&pid, program.c_str(), &actions, nullptr, argv, environ), 0);
  posix_spawn_file_actions_destroy(&actions);
  close(pipe_fds[1]);  // the read end stays open and is never read

  std::this_thread::sleep_for(std::chrono::milliseconds(300));  // the pipe fills up
  kill(pid, SIGTERM);
  int status = 0;
  bool ended = false;
  for (int i = 0; i < 100 && !ended; ++i) {
    ended = waitpid(pid, &status, WNOHANG) == pid;
    if (!ended) std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  if (!ended) {
    kill(pid, SIGKILL);
    waitpid(pid, &status, 0);
  }
  close(pipe_fds[0]);
  EXPECT_TRUE(ended) << "still running 5 s after SIGTERM";
  EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGTERM) << status;
}

TEST(BatchedOutput, ExitWritesWhatIsWaiting) {
  support::CommandRun run = RunProbe("500 exit");
  ASSERT_TRUE(WIFEXITED(run.wait_status)) << run.wait_status;
  EXPECT_EQ(WEXITSTATUS(run.wait_status), 3);
  EXPECT_EQ(run.output, NumberedLines(500));
}

TEST(BatchedOutput, ASignalIgnoredAtStartStaysIgnored) {
  support::CommandRun run = RunProbe("5 hangup", "trap '' HUP; ");
  ASSERT_TRUE(WIFEXITED(run.wait_status)) << run.wait_status;
  EXPECT_EQ(WEXITSTATUS(run.wait_status), 0);
  EXPECT_EQ(run.output, NumberedLines(5) + "still running\n");
}

// Many threads at once, with more text than one batch holds: every line
// arrives whole, and each thread's lines in the order it wrote them.
TEST(BatchedOutput, LinesFromManyThreadsStayWholeAndInOrder) {
  constexpr int kThreads = 4;
  constexpr int kLines = 20000;
  support::CaptureOutput out(1);
  std::vector<std::thread> writers;
  for (int t = 0; t < kThreads; ++t) {
    writers.emplace_back([t] {
      const std::string padding(40, static_cast<char>('a' + t));
      for (int i = 0; i < kLines; ++i) util::WriteStdout(std::to_string(t) + " " + std::to_string(i) + " " + padding + "\n");
    });
  }
  for (auto& w : writers) w.join();
  std::string text = out.Finish();

  std::vector<int> next(kThreads, 0);
  std::istringstream lines(text);
  std::string line;
  int count = 0;
  while (std::getline(lines, line)) {
    int t = -1, i = -1;
    char padding[64] = {0};
    ASSERT_EQ(std::sscanf(line.c_str(), "%d %d %63s", &t, &i, padding), 3) << line;
    ASSERT_TRUE(t >= 0 && t < kThreads) << line;
    EXPECT_EQ(i, next[t]) << line;
    EXPECT_EQ(std::string(padding), std::string(40, static_cast<char>('a' + t))) << line;
    next[t] = i + 1;
    ++count;
  }
  EXPECT_EQ(count, kThreads * kLines);
}

}  // namespace
