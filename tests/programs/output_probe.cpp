// A small program for the output tests: queues numbered lines for standard
// output, then ends in the way its argument names.
//
//   output_probe LINES signal   sends itself SIGTERM, then waits
//   output_probe LINES hangup   sends itself SIGHUP, then exits normally
//                               (for a start with SIGHUP ignored)
//   output_probe LINES exit     calls exit(3)
//   output_probe LINES wait     waits to be signalled
#include <signal.h>
#include <unistd.h>

#include <cstdlib>
#include <string>

#include "util/log.h"
#include "util/termination.h"

int main(int argc, char** argv) {
  util::FlushOutputWhenTerminated();
  if (argc != 3) return 2;
  const int lines = std::atoi(argv[1]);
  const std::string ending = argv[2];
  for (int i = 1; i <= lines; ++i) util::WriteStdout("line " + std::to_string(i) + "\n");

  if (ending == "signal") {
    ::kill(::getpid(), SIGTERM);
    while (true) ::pause();
  }
  if (ending == "hangup") {
    ::kill(::getpid(), SIGHUP);
    ::usleep(100 * 1000);
    util::WriteStdout("still running\n");
    return 0;
  }
  if (ending == "exit") std::exit(3);
  if (ending == "wait") {
    while (true) ::pause();
  }
  return 2;
}
