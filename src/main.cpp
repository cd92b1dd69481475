// The server process: start-up in order, then serving on port 8080 until the
// process is killed.
#include <cstdlib>
#include <exception>

#include "config/database.h"
#include "docs/settings.h"
#include "docs/swagger_info.h"
#include "docs/swagger_route.h"
#include "jobs/jobs.h"
#include "models/migrate.h"
#include "routes/routes.h"
#include "util/log.h"
#include "util/termination.h"
#include "web/engine.h"
#include "web/server.h"

namespace {

constexpr std::uint16_t kPort = 8080;
constexpr std::size_t kIoThreads = 2;

bool TokenSecretConfigured() {
  const char* secret = std::getenv("JWT_SECRET");
  return secret && *secret;
}

void MigrateOrExit() {
  auto lease = config::DB->Acquire();
  if (!lease.ok()) {
    util::Log("Failed to migrate database:" + lease.error().Text());
    std::exit(1);
  }
  if (auto failure = models::AutoMigrate(**lease)) {
    util::Log("Failed to migrate database:" + failure->Text());
    std::exit(1);
  }
  util::Log("Database migrated successfully");
}

}  // namespace

int main() {
  util::FlushOutputWhenTerminated();
  if (!TokenSecretConfigured()) {
    util::WriteStderr("JWT_SECRET is not set: the server cannot sign or verify access tokens; refusing to start\n");
    return 1;
  }
  const docs::Settings docs_settings = docs::SettingsFromEnv();
  if (auto unusable = docs::CheckSettings(docs_settings)) {
    util::WriteStderr(*unusable + "\n");
    return 1;
  }
  docs::Register(docs::MakeSwaggerInfo(docs_settings.host));
  web::Engine engine;  // the request log, fault recovery and cross-origin step wrap every request
  config::ConnectDB();
  MigrateOrExit();
  auto background = jobs::StartBackgroundJobs();
  routes::SetupRoutes(engine);
  docs::AddSwaggerRoute(engine, docs_settings.assets_dir);

  web::Server server(engine, kIoThreads, config::kPoolSize);
  try {
    server.Listen("::", kPort);
  } catch (const std::exception& e) {
    util::Log(std::string("Failed to start server: ") + e.what());
    return 1;
  }
  server.Start();
  server.Wait();
  return 0;
}
