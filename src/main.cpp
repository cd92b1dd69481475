// The server process: start-up in order, then serving on port 8080 until the
// process is killed.
#include "app/application.h"
#include "util/termination.h"

int main() {
  util::FlushOutputWhenTerminated();
  app::Application application;
  return application.Run();
}
