#pragma once
// Runs a command line through /bin/sh and gathers what it writes to standard
// output, for tests that start programs of their own.
#include <string>

namespace support {

struct CommandRun {
  int wait_status = -1;  // as from waitpid: use WIFEXITED, WEXITSTATUS, WTERMSIG
  std::string output;
};

CommandRun RunShellCommand(const std::string& command);

}  // namespace support
