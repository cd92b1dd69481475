#include "app/server_metrics.h"

#include "config/database.h"

namespace app {

namespace {

// The shared database pool's usage now; none before it is opened.
db::Pool::Usage PoolUsage() { return config::DB ? config::DB->CurrentUsage() : db::Pool::Usage{}; }

}  // namespace

ServerMetrics::ServerMetrics() = default;

ServerMetrics::~ServerMetrics() { StopListening(); }

void ServerMetrics::CountRequests(web::Engine& engine) { engine.CountRequests(requests_); }

void ServerMetrics::Watch(const web::Server& server, chat::HubRegistry& hubs) {
  registry_.Gauge("events_api_http_connections_open", "Open HTTP connections",
                  [&server] { return static_cast<double>(server.OpenHttpConnections()); });
  registry_.Gauge("events_api_websocket_connections_open", "Open WebSocket connections",
                  [&server] { return static_cast<double>(server.OpenTakenOverConnections()); });
  registry_.Gauge("events_api_chat_hubs_live", "Live chat hubs, one per conversation with open connections",
                  [&hubs] { return static_cast<double>(hubs.LiveHubs()); });
  registry_.Gauge("events_api_db_connections_in_use", "Database connections leased by handlers now",
                  [] { return static_cast<double>(PoolUsage().in_use); });
  registry_.Gauge("events_api_db_connections_max", "Database connections the pool may hold",
                  [] { return config::DB ? static_cast<double>(config::DB->Size()) : 0.0; });
  registry_.Gauge("events_api_db_connection_waiters", "Callers waiting for a free database connection now",
                  [] { return static_cast<double>(PoolUsage().waiting); });
  registry_.Counter("events_api_db_connection_waits_total",
                    "Database connection acquisitions that had to wait for a free connection",
                    [] { return static_cast<double>(PoolUsage().waits); });
  registry_.Counter("events_api_db_connection_wait_seconds_total",
                    "Time spent waiting for a free database connection, in all",
                    [] { return std::chrono::duration<double>(PoolUsage().waited).count(); });
}

void ServerMetrics::Listen(const metrics::Settings& settings) {
  listener_ = std::make_unique<metrics::Listener>(registry_, settings);
}

}  // namespace app
