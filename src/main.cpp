// The server process: start-up in order, then serving on port 8080 until
// SIGTERM or SIGINT drains it (a second one, or SIGHUP, ends it at once).
#include <cstdlib>

#include "app/application.h"
#include "util/log.h"
#include "util/termination.h"

int main() {
  app::Application application;  // starts no thread until Run()
  util::FlushOutputWhenTerminated([&application] { application.RequestDrain(); });
  const int status = application.Run();
  // Whatever a drain left unfinished (a handler still waiting on the
  // database) is not waited for: every fact is already in the database.
  util::FlushStdout();
  std::_Exit(status);
}
