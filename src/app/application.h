#pragma once
// The server, built in one place. Start() runs the start-up sequence in its
// order: the API description's record, the HTTP engine with its outer steps,
// the shared database handle, the schema, the background jobs, the chat hub registry, the route
// table and the API description pages, then listening. The
// program (main.cpp) and every test that serves HTTP start the server
// through this one path; only the Options differ.
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/options.h"
#include "app/server_metrics.h"
#include "chat/hub_registry.h"
#include "util/periodic.h"
#include "web/engine.h"
#include "web/server.h"

namespace app {

// Why start-up stopped, and the exit status the process ends with. The
// message has already been written where it belongs.
struct StartFailure {
  int exit_status = 1;
  std::string reason;
};

class Application {
 public:
  explicit Application(Options options = {});
  ~Application();  // stops serving and the jobs; the database handle stays
  Application(const Application&) = delete;
  Application& operator=(const Application&) = delete;

  // The start-up sequence up to serving; the first failure ends it.
  std::optional<StartFailure> Start();
  // Start(), then serve until Stop(); the process's exit status.
  int Run();
  void Stop();

  const Options& options() const { return options_; }
  const web::Engine& engine() const { return engine_; }
  // The live chat hubs, one per conversation with open connections.
  chat::HubRegistry& hubs() { return hubs_; }
  // The port listened on (the chosen one when Options::port is 0).
  std::uint16_t Port() const { return port_; }
  // The metrics, for parts that add figures of their own (metrics/registry.h);
  // null when METRICS_PORT is unset.
  metrics::Registry* Metrics() { return metrics_ ? &metrics_->registry() : nullptr; }

 private:
  std::optional<StartFailure> RegisterApiDescription();
  std::optional<StartFailure> ConnectDatabase();
  std::optional<StartFailure> Migrate();
  void StartJobs();
  void RegisterRoutes();
  std::optional<StartFailure> Listen();
  std::optional<StartFailure> ReadMetricsSettings();
  std::optional<StartFailure> StartMetrics();

  const Options options_;
  std::string swagger_ui_dir_;
  chat::HubRegistry hubs_;  // before the routes that hand it to the chat socket, after them in destruction
  web::Engine engine_;  // the request log, fault recovery and cross-origin step wrap every request
  std::vector<std::unique_ptr<util::PeriodicJob>> jobs_;
  std::unique_ptr<web::Server> server_;
  std::uint16_t port_ = 0;
  metrics::Settings metrics_settings_;
  std::unique_ptr<ServerMetrics> metrics_;  // only with METRICS_PORT set
};

}  // namespace app
