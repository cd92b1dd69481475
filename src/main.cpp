// The server process: start-up in order, then serving (port 8080 unless PORT
// says otherwise) until the process is told to stop.
#include "app/application.h"
#include "app/listen_settings.h"
#include "util/log.h"
#include "util/termination.h"

int main() {
  util::FlushOutputWhenTerminated();
  app::Options options;
  if (auto unusable = app::ApplyListenSettings(options)) {
    util::Log("Failed to start server: " + *unusable);
    return 1;
  }
  app::Application application(std::move(options));
  return application.Run();
}
