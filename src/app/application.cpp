/*
 * Carries a server process from start-up to shutdown. Start() runs a chain of steps that hand
 * their results on through member fields, and the first step to return a StartFailure ends the
 * chain. Run() then sleeps on a condition variable until another thread sets one of two flags
 * guarded by end_mutex_, with a stop outranking a drain. A drain ends in the same Stop() that the
 * destructor calls, so Stop() has to bear being called more than once.
 */
#include "app/application.h"

#include <cstdlib>
#include <exception>

#include "chat/relay_hub.h"
#include "chat/relay_settings.h"
#include "config/database.h"
#include "controllers/upload.h"
#include "docs/settings.h"
#include "docs/swagger_info.h"
#include "docs/swagger_route.h"
#include "jobs/jobs.h"
#include "middleware/token.h"
#include "models/migrate.h"
#include "routes/routes.h"
#include "util/heap.h"
#include "util/log.h"

namespace app {

namespace {

// An unset variable becomes an empty string, because building a std::string from a null pointer is
// undefined; Start() therefore refuses unset and empty alike.
std::string TokenSecretFromEnvironment() {
  const char* secret = std::getenv("JWT_SECRET");
  return secret ? secret : "";
}

std::string RedisUrlFromEnvironment() {
  const char* url = std::getenv("REDIS_URL");
  return url ? url : "";
}

}  // namespace

Application::Application(Options options) : options_(std::move(options)) {}

// Also runs after a Start() that failed halfway, hence the null checks. The metrics listener stops
// before the server it was given to watch is destroyed, and the relay stops last, once no server
// is left.
Application::~Application() {
  Stop();
  if (metrics_) metrics_->StopListening();
  server_.reset();
  jobs_.clear();
  if (relay_) relay_->Stop();
}

std::optional<StartFailure> Application::Start() {
  util::KeepFreedMemoryForReuse();
  // A secret given in the options wins even when it is empty, and is then refused rather than
  // replaced by the environment's.
  std::string secret = options_.token_secret.value_or(TokenSecretFromEnvironment());
  if (secret.empty()) {
    util::WriteStderr("JWT_SECRET is not set: the server cannot sign or verify access tokens; refusing to start\n");
    return StartFailure{1, "JWT_SECRET is not set"};
  }
  middleware::SetTokenSecret(std::move(secret));
  // The order matters from here on: the settings read first size the database pool and the handler
  // threads, the relay replaces hubs_ before the routes receive it, and the schema is migrated
  // before jobs or requests can use it.
  if (auto failure = ReadInstanceSettings()) return failure;
  if (auto failure = ReadMetricsSettings()) return failure;
  if (auto failure = RegisterApiDescription()) return failure;
  if (auto failure = StartChatRelay()) return failure;
  if (auto failure = ConnectDatabase()) return failure;
  if (auto failure = Migrate()) return failure;
  StartJobs();
  RegisterRoutes();
  return Listen();
}

int Application::Run() {
  if (auto failure = Start()) return failure->exit_status;
  bool drain = false;
  {
    std::unique_lock lock(end_mutex_);
    // The predicate is checked before sleeping, so a stop or drain asked for before this point is
    // not lost.
    end_.wait(lock, [&] { return stop_asked_ || drain_asked_; });
    drain = drain_asked_ && !stop_asked_;
  }
  // Called after the lock's scope has ended, since Drain() locks end_mutex_ itself and the mutex
  // is not recursive.
  if (drain) Drain();
  server_->Wait();
  return 0;
}

void Application::Stop() {
  {
    // The flag changes under the mutex so that Run() cannot miss the notification between testing
    // its predicate and falling asleep.
    std::lock_guard lock(end_mutex_);
    stop_asked_ = true;
  }
  end_.notify_all();
  // server_ is null until Listen() creates it, so a stop during earlier start-up steps only sets
  // the flag.
  if (server_) server_->Stop();
}

// Only sets a flag and wakes Run(), whose thread does the draining; without a Run() waiting,
// nothing drains.
void Application::RequestDrain() {
  {
    std::lock_guard lock(end_mutex_);
    drain_asked_ = true;
  }
  end_.notify_all();
}

void Application::Drain() {
  {
    std::lock_guard lock(end_mutex_);
    if (!server_ || stop_asked_) return;
  }
  // The exchange lets exactly one caller through, and also turns Draining() true for the health
  // routes before the server begins to drain.
  if (draining_.exchange(true)) return;
  // Fixed before the jobs are stopped, so waiting for them uses up drain time: with 30 s allowed
  // and a job pass lasting 4 s, connections have 26 s left at WaitDrained().
  const auto deadline = std::chrono::steady_clock::now() + settings_.drain_time;
  util::Log("Draining: new connections are refused; open ones get " +
            std::to_string(std::chrono::duration_cast<std::chrono::milliseconds>(settings_.drain_time).count()) +
            " ms to finish");
  server_->BeginDrain();
  jobs_.clear();  // waits for a pass in progress
  const std::size_t unfinished = server_->WaitDrained(deadline);
  if (unfinished == 0) {
    util::Log("Drained: every connection finished");
  } else {
    util::Log("Drain time is up: closing " + std::to_string(unfinished) + " unfinished connections");
  }
  Stop();
}

std::optional<StartFailure> Application::ReadInstanceSettings() {
  InstanceSettingsOrError read = InstanceSettingsFor(options_);
  if (!read.error.empty()) {
    util::Log("Failed to start server: " + read.error);
    return StartFailure{1, read.error};
  }
  settings_ = std::move(read.settings);
  controllers::SetUploadDir(settings_.uploads_dir);
  return std::nullopt;
}

std::optional<StartFailure> Application::RegisterApiDescription() {
  docs::Settings settings = docs::SettingsFromEnv();
  // Overridden before the check, so a directory from the options is checked like one from the
  // environment.
  if (options_.swagger_ui_dir) settings.assets_dir = *options_.swagger_ui_dir;
  if (auto unusable = docs::CheckSettings(settings)) {
    util::WriteStderr(*unusable + "\n");
    return StartFailure{1, *unusable};
  }
  docs::Register(docs::MakeSwaggerInfo(settings.host));
  swagger_ui_dir_ = settings.assets_dir;
  return std::nullopt;
}

// With REDIS_URL, the hubs relay chat through Redis between instances;
// without it, each conversation's chat stays in this process.
std::optional<StartFailure> Application::StartChatRelay() {
  // An empty URL in the options turns the relay off even when REDIS_URL is set.
  std::string url = options_.redis_url.value_or(RedisUrlFromEnvironment());
  if (url.empty()) return std::nullopt;
  chat::RelaySettingsOrError configured = chat::RelaySettingsFromEnvironment(url);
  if (!configured.error.empty()) {
    util::Log(configured.error + "; refusing to start");
    return StartFailure{1, configured.error};
  }
  relay_ = std::make_shared<chat::RedisRelay>(configured.settings);
  // Replaces the default registry, so this must come before RegisterRoutes() passes hubs_ to the
  // routes.
  hubs_ = chat::HubRegistry(chat::RelayHubFactory(relay_));
  return std::nullopt;
}

std::optional<StartFailure> Application::ConnectDatabase() {
  db::Settings settings;
  if (options_.database) {
    settings = *options_.database;
  } else {
    try {
      settings = config::DatabaseSettingsFromEnv();
    } catch (const std::exception&) {
      const char* port = std::getenv("DB_PORT");
      util::WriteStdout("invalid DB_PORT: " + std::string(port ? port : "") + "\n");
      util::WriteStderr("Database connection failed\n");
      return StartFailure{1, "invalid DB_PORT"};
    }
  }
  // Applies to both sources: options naming database "a" with database_name "b" connect to "b".
  if (options_.database_name) settings.name = *options_.database_name;
  // One connection per handler thread, readers and writers alike.
  const std::size_t connections = settings_.DatabaseConnections();
  if (!config::ConnectDB(settings, connections)) return StartFailure{1, "Database connection failed"};
  return std::nullopt;
}

std::optional<StartFailure> Application::Migrate() {
  auto lease = config::DB->Acquire();
  std::optional<db::Error> failure;
  if (!lease.ok()) {
    failure = lease.error();
  } else {
    failure = models::AutoMigrate(**lease);
  }
  if (failure) {
    util::Log("Failed to migrate database:" + failure->Text());
    return StartFailure{1, "Failed to migrate database:" + failure->Text()};
  }
  util::Log("Database migrated successfully");
  return std::nullopt;
}

// If a later step fails, the jobs run on until the destructor clears them.
void Application::StartJobs() { jobs_ = jobs::StartBackgroundJobs(); }

// The API's own routes and the health probes, then the API description
// pages beside them.
void Application::RegisterRoutes() {
  routes::SetupRoutes(engine_, hubs_);
  // The lambda reads the flag at each call, so a probe sees a drain that began after the routes
  // were set up.
  routes::SetupHealthRoutes(engine_, [this] { return Draining(); });
  docs::AddSwaggerRoute(engine_, swagger_ui_dir_);
}

std::optional<StartFailure> Application::Listen() {
  web::EdgeLimits limits;
  // Limits in the options replace the environment's entirely; the variables are then not read, and
  // a bad value there cannot stop start-up.
  if (options_.limits) {
    limits = *options_.limits;
  } else {
    web::EdgeLimitsOrError configured = web::EdgeLimitsFromEnvironment();
    if (!configured.error.empty()) {
      util::Log("Failed to start server: " + configured.error);
      return StartFailure{1, configured.error};
    }
    limits = configured.limits;
  }
  server_ = std::make_unique<web::Server>(engine_, options_.io_threads, settings_.handler_threads,
                                          settings_.write_handler_threads, limits);
  try {
    port_ = server_->Listen(settings_.address, settings_.port);
  } catch (const std::exception& e) {
    util::Log(std::string("Failed to start server: ") + e.what());
    return StartFailure{1, std::string("Failed to start server: ") + e.what()};
  }
  // Placed between binding the port and Start(), so the counting step is in the engine before
  // requests are served.
  if (auto failure = StartMetrics()) return failure;
  server_->Start();
  return std::nullopt;
}

std::optional<StartFailure> Application::ReadMetricsSettings() {
  metrics::SettingsOrError configured = metrics::SettingsFromEnvironment();
  if (!configured.error.empty()) {
    util::Log("Failed to start server: " + configured.error);
    return StartFailure{1, configured.error};
  }
  metrics_settings_ = configured.settings;
  return std::nullopt;
}

// With METRICS_PORT set: requests counted from the first one served, the
// server's figures read at each scrape, and the metrics listener.
std::optional<StartFailure> Application::StartMetrics() {
  // Leaves metrics_ null, which Metrics() and the destructor take to mean that metrics are off.
  if (!metrics_settings_.enabled()) return std::nullopt;
  metrics_ = std::make_unique<ServerMetrics>();
  metrics_->CountRequests(engine_);
  metrics_->Watch(*server_, hubs_);
  if (relay_) metrics_->WatchRelay(relay_);
  try {
    metrics_->Listen(metrics_settings_);
  } catch (const std::exception& e) {
    util::Log(std::string("Failed to start metrics listener: ") + e.what());
    return StartFailure{1, std::string("Failed to start metrics listener: ") + e.what()};
  }
  util::Log("Metrics served on http://" + metrics_settings_.Endpoint() + "/metrics");
  return std::nullopt;
}

}  // namespace app
