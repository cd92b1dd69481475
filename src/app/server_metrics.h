#pragma once
// The server's metrics and their listener, made only when METRICS_PORT is
// set: requests by route, method and status with their latency, open HTTP
// and WebSocket connections, the database pool's connections in use and
// waits, the live chat hubs, and the chat relay through Redis when there is
// one. Other parts add their own figures through
// registry() (see metrics/registry.h).
#include <memory>

#include "chat/hub_registry.h"
#include "chat/redis_relay.h"
#include "metrics/http_requests.h"
#include "metrics/listener.h"
#include "metrics/registry.h"
#include "metrics/settings.h"
#include "web/engine.h"
#include "web/server.h"

namespace app {

class ServerMetrics {
 public:
  ServerMetrics();
  ~ServerMetrics();

  metrics::Registry& registry() { return registry_; }

  // Counts the engine's requests from now on; its routes are all registered.
  void CountRequests(web::Engine& engine);
  // Reads the server's connections, the database pool's usage and the live
  // hubs at each scrape; each must outlive the listener.
  void Watch(const web::Server& server, chat::HubRegistry& hubs);
  // Reads the chat relay's counters and Redis's state at each scrape; the
  // relay must outlive the listener.
  void WatchRelay(std::shared_ptr<const chat::RedisRelay> relay);
  // Starts serving GET /metrics; throws std::runtime_error when it cannot listen.
  void Listen(const metrics::Settings& settings);
  // Stops serving it; once this returns no scrape runs.
  void StopListening() { listener_.reset(); }

 private:
  metrics::Registry registry_;
  metrics::RequestMetrics requests_{registry_};
  std::unique_ptr<metrics::Listener> listener_;
};

}  // namespace app
