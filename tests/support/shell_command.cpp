/*
 * Reads the command's output through a pipe until it closes, then takes the status from pclose();
 * if popen() fails, the defaults remain.
 */
#include "support/shell_command.h"

#include <cstdio>

namespace support {

CommandRun RunShellCommand(const std::string& command) {
  CommandRun run;
  FILE* pipe = popen(command.c_str(), "r");
  if (!pipe) return run;
  char buf[4096];
  while (std::size_t n = fread(buf, 1, sizeof buf, pipe)) run.output.append(buf, n);
  run.wait_status = pclose(pipe);
  return run;
}

}  // namespace support
