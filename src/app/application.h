#pragma once
// The server, built in one place. Start() runs the start-up sequence in its
// order: the API description's record, the HTTP engine with its outer steps,
// the shared database handle, the schema, the background jobs, the chat hub registry (relaying through Redis
// with REDIS_URL), the route
// table and the API description pages, then listening. The
// program (main.cpp) and every test that serves HTTP start the server
// through this one path; only the Options differ.
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "app/instance_settings.h"
#include "app/options.h"
#include "app/server_metrics.h"
#include "chat/hub_registry.h"
#include "chat/redis_relay.h"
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
  // Start(), then serve until Stop() or until a drain is asked for (then
  // drain); the process's exit status.
  int Run();
  void Stop();

  // Stops taking traffic and finishes what it has: the listening socket
  // closes at once, /readyz answers 503 "draining", the periodic jobs stop,
  // requests begun are answered with Connection: close, idle connections
  // close, WebSocket connections close with 1001 after the frames already
  // queued. Returns once every connection has finished or the drain time
  // (DRAIN_SECONDS) has passed, and then stops serving. Only after a
  // successful Start(); a second call does nothing.
  void Drain();
  // Asks Run() to drain; returns at once (for a signal's thread).
  void RequestDrain();
  bool Draining() const { return draining_.load(); }
  // The settings of this instance: threads, drain time, uploads directory.
  const InstanceSettings& settings() const { return settings_; }

  const Options& options() const { return options_; }
  const web::Engine& engine() const { return engine_; }
  // The live chat hubs, one per conversation with open connections.
  chat::HubRegistry& hubs() { return hubs_; }
  // The chat relay between instances; null without REDIS_URL.
  const chat::RedisRelay* relay() const { return relay_.get(); }
  // The port listened on (the chosen one when Options::port is 0).
  std::uint16_t Port() const { return port_; }
  // The metrics, for parts that add figures of their own (metrics/registry.h);
  // null when METRICS_PORT is unset.
  metrics::Registry* Metrics() { return metrics_ ? &metrics_->registry() : nullptr; }

 private:
  std::optional<StartFailure> ReadInstanceSettings();
  std::optional<StartFailure> RegisterApiDescription();
  std::optional<StartFailure> StartChatRelay();
  std::optional<StartFailure> ConnectDatabase();
  std::optional<StartFailure> Migrate();
  void StartJobs();
  void RegisterRoutes();
  std::optional<StartFailure> Listen();
  std::optional<StartFailure> ReadMetricsSettings();
  std::optional<StartFailure> StartMetrics();

  const Options options_;
  InstanceSettings settings_;
  std::atomic<bool> draining_{false};
  // Run() waits for Stop() or RequestDrain().
  std::mutex end_mutex_;
  std::condition_variable end_;
  bool stop_asked_ = false;
  bool drain_asked_ = false;
  std::string swagger_ui_dir_;
  std::shared_ptr<chat::RedisRelay> relay_;  // stopped once the server has stopped
  chat::HubRegistry hubs_;  // before the routes that hand it to the chat socket, after them in destruction
  web::Engine engine_;  // the request log, fault recovery and cross-origin step wrap every request
  std::vector<std::unique_ptr<util::PeriodicJob>> jobs_;
  std::unique_ptr<web::Server> server_;
  std::uint16_t port_ = 0;
  metrics::Settings metrics_settings_;
  std::unique_ptr<ServerMetrics> metrics_;  // only with METRICS_PORT set
};

}  // namespace app
