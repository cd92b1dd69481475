/*
 * Registers callbacks that read live figures from the server, the hubs, the database pool and the
 * chat relay, and opens the listener on the registry holding them. The figures are fetched when a
 * callback runs, not when it is registered. Watch keeps references to its arguments while
 * WatchRelay shares ownership of the relay, so StopListening must come before the server or the
 * hubs are destroyed.
 */
#include "app/server_metrics.h"

#include "config/database.h"

namespace app {

namespace {

// The shared database pool's usage now; none before it is opened.
db::Pool::Usage PoolUsage() { return config::DB ? config::DB->CurrentUsage() : db::Pool::Usage{}; }

}  // namespace

ServerMetrics::ServerMetrics() = default;

// Ends scraping while registry_ and requests_ still exist, since the listener was built on
// registry_.
ServerMetrics::~ServerMetrics() { StopListening(); }

void ServerMetrics::CountRequests(web::Engine& engine) { engine.CountRequests(requests_); }

void ServerMetrics::Watch(const web::Server& server, chat::HubRegistry& hubs) {
  registry_.Gauge("events_api_http_connections_open", "Open HTTP connections",
                  [&server] { return static_cast<double>(server.OpenHttpConnections()); });
  registry_.Gauge("events_api_websocket_connections_open", "Open WebSocket connections",
                  [&server] { return static_cast<double>(server.OpenTakenOverConnections()); });
  registry_.Gauge("events_api_chat_hubs_live", "Live chat hubs, one per conversation with open connections",
                  [&hubs] { return static_cast<double>(hubs.LiveHubs()); });
  // PoolUsage looks at config::DB on each read, so the pool's figures are 0 until it is opened.
  // Each callback takes its own snapshot, so figures of one scrape may be a moment apart.
  registry_.Gauge("events_api_db_connections_in_use", "Database connections leased by handlers now",
                  [] { return static_cast<double>(PoolUsage().in_use); });
  registry_.Gauge("events_api_db_connections_max", "Database connections the pool may hold",
                  [] { return config::DB ? static_cast<double>(config::DB->Size()) : 0.0; });
  registry_.Gauge("events_api_db_connection_waiters", "Callers waiting for a free database connection now",
                  [] { return static_cast<double>(PoolUsage().waiting); });
  registry_.Counter("events_api_db_connection_waits_total",
                    "Database connection acquisitions that had to wait for a free connection",
                    [] { return static_cast<double>(PoolUsage().waits); });
  // Converts the pool's duration to seconds with fractions: 1500 ms waited reads as 1.5.
  registry_.Counter("events_api_db_connection_wait_seconds_total",
                    "Time spent waiting for a free database connection, in all",
                    [] { return std::chrono::duration<double>(PoolUsage().waited).count(); });
}

void ServerMetrics::WatchRelay(std::shared_ptr<const chat::RedisRelay> relay) {
  // Wraps a function that picks one figure from RelayStats into a callback that calls Stats() anew
  // and casts the result to double. The relay is captured by value, so each registered callback
  // holds a share of it.
  auto read = [relay](auto figure) { return [relay, figure] { return static_cast<double>(figure(relay->Stats())); }; };
  registry_.Counter("events_api_chat_relay_published_total", "Chat messages this instance published to Redis",
                    read([](const chat::RelayStats& s) { return s.published; }));
  registry_.Counter("events_api_chat_relay_received_total",
                    "Chat messages that came through the Redis subscription, this instance's own included",
                    read([](const chat::RelayStats& s) { return s.received; }));
  registry_.Counter("events_api_chat_relay_publish_failures_total",
                    "Chat messages that could not be published (delivered on this instance only)",
                    read([](const chat::RelayStats& s) { return s.publish_failures; }));
  // The relay sums milliseconds while the metric is in seconds, so 2000 becomes 2.
  registry_.Counter("events_api_chat_relay_lag_seconds_total",
                    "Time from publishing to receiving, summed over the messages received",
                    read([](const chat::RelayStats& s) { return s.lag_ms_total / 1000; }));
  registry_.Gauge("events_api_chat_relay_last_lag_seconds", "Time from publishing to receiving of the latest message",
                  read([](const chat::RelayStats& s) { return s.last_lag_ms / 1000; }));
  registry_.Gauge("events_api_redis_connected", "1 while the chat relay is connected to Redis (publishing and subscribed)",
                  read([](const chat::RelayStats& s) { return s.connected ? 1 : 0; }));
}

void ServerMetrics::Listen(const metrics::Settings& settings) {
  // The new listener is built before listener_ changes, so if the constructor throws, listener_
  // keeps what it had.
  listener_ = std::make_unique<metrics::Listener>(registry_, settings);
}

}  // namespace app
