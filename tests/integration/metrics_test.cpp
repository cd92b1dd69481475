// The metrics listener with METRICS_PORT set: a real client scrapes /metrics
// after real requests, WebSocket connections and database use, and finds
// each counted under the right labels.
#include <gtest/gtest.h>

#include <boost/asio/connect.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>

#include <chrono>
#include <cstdlib>
#include <functional>
#include <set>
#include <thread>
#include <vector>

#include "config/database.h"
#include "support/loopback_ports.h"
#include "support/chat_fixtures.h"
#include "support/scrape.h"
#include "support/test_app.h"
#include "support/ws_client.h"

namespace {

using support::Scrape;
using Labels = std::map<std::string, std::string>;

// Counter tests scrape once before acting and once after and assert on the difference, because the
// server and its counters outlive a single test. Gauges such as open connections are compared as
// absolute values, mostly through Until, since they settle a little after the client acts. All
// tests share one in-process server and one metrics port, fixed in the suite setup before the
// first support::Port() call starts the server.
const std::string kRequests = "events_api_http_requests_total";
const std::string kLatency = "events_api_http_request_duration_seconds";

class MetricsTest : public ::testing::Test {
 protected:
  // The in-process server starts on first use, so with this METRICS_PORT.
  static void SetUpTestSuite() {
    metrics_port = support::FreePort();
    setenv("METRICS_PORT", std::to_string(metrics_port).c_str(), 1);
    // With no address given the listener uses its default, which is what the loopback test at the
    // end examines.
    unsetenv("METRICS_ADDRESS");
    support::Port();
  }

  void SetUp() override { support::ClearTables(); }

  static Scrape Now() { return support::ScrapeMetrics(metrics_port); }

  // Scrapes until `done` holds (connections close and hubs retire a little
  // after the client is told); the last scrape.
  static Scrape Until(const std::function<bool(const Scrape&)>& done) {
    // After ten seconds the last scrape is returned even if `done` never held. Callers therefore
    // assert the same values again, so a timeout shows up as a failed comparison with the actual
    // figure instead of a hang.
    auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    Scrape scrape = Now();
    while (!done(scrape) && std::chrono::steady_clock::now() < give_up) {
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
      scrape = Now();
    }
    return scrape;
  }

  static inline unsigned short metrics_port = 0;
};

// The full label set of one request counter series; the status is text because label values are
// strings. The latency series carry no status, so they need a set of their own.
Labels Request(const std::string& route, const std::string& method, int status) {
  return {{"route", route}, {"method", method}, {"status", std::to_string(status)}};
}

TEST_F(MetricsTest, CountsRequestsUnderTheirRoutePatternMethodAndStatus) {
  auto owner = support::MakeUser("owner@x.io", "organizer", "approved");
  auto event = support::MakeEvent(owner.ID, "Concert");
  const std::string one = "/public/events/" + std::to_string(event.ID);
  Scrape before = Now();

  EXPECT_EQ(support::Get(one).status, 200);
  EXPECT_EQ(support::Get(one).status, 200);
  EXPECT_EQ(support::Get("/public/events/987654").status, 404);  // the route answers 404 itself
  EXPECT_EQ(support::Get("/no/such/page").status, 404);
  // The path exists but not for this method, so the request counts as unmatched, and the made-up
  // method is recorded as "other". Clients thus cannot add new label values.
  EXPECT_EQ(support::Send("BREW", "/public/events").status, 404);
  Scrape after = Now();

  // Expected growth per series: the two successful reads give 2 under the pattern, the unknown
  // event gives 1 under the same pattern with 404, and the unknown page and the BREW request give
  // 1 each as unmatched.
  struct Case {
    Labels labels;
    double added;
  } cases[] = {
      {Request("/public/events/:id", "GET", 200), 2},
      {Request("/public/events/:id", "GET", 404), 1},
      {Request("unmatched", "GET", 404), 1},
      {Request("unmatched", "other", 404), 1},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(after.Count(kRequests, c.labels) - before.Count(kRequests, c.labels), c.added)
        << c.labels.at("route") << " " << c.labels.at("method") << " " << c.labels.at("status");
  }

  // Every route label is a registered pattern or "unmatched", never a path.
  std::set<std::string> patterns{"unmatched"};
  for (const auto& route : support::App().engine().Routes()) patterns.insert(route.pattern);
  for (const auto& sample : after.samples()) {
    // rfind with position 0 is a prefix test. The prefix takes in both the request counter and the
    // latency series, but not the connection gauges, which have no route label to look up.
    if (sample.name.rfind("events_api_http_request", 0) != 0) continue;
    EXPECT_TRUE(patterns.count(sample.labels.at("route"))) << sample.name << " " << sample.labels.at("route");
    EXPECT_NE(sample.labels.at("method"), "BREW");
  }

  // The three requests of the route are timed, each in a bucket up to 10 s.
  const Labels route{{"route", "/public/events/:id"}, {"method", "GET"}};
  auto added = [&](const std::string& name, Labels labels) { return after.Count(name, labels) - before.Count(name, labels); };
  // Histogram buckets are cumulative, so a request of 2 ms counts in "10" and in "+Inf" alike. Two
  // answers of 200 and one of 404 make 3 in both; a lower figure in "10" would mean a request took
  // longer than 10 s.
  Labels top = route, inf = route;
  top["le"] = "10";
  inf["le"] = "+Inf";
  EXPECT_EQ(added(kLatency + "_count", route), 3);
  EXPECT_EQ(added(kLatency + "_bucket", top), 3);
  EXPECT_EQ(added(kLatency + "_bucket", inf), 3);
  EXPECT_GT(added(kLatency + "_sum", route), 0);
  // Only the presence of this bucket is checked, since how many requests finish that fast depends
  // on the machine.
  Labels smallest = route;
  smallest["le"] = "0.001";
  EXPECT_TRUE(after.Value(kLatency + "_bucket", smallest).has_value());
}

TEST_F(MetricsTest, ShowsOpenHttpAndWebSocketConnectionsAndLiveHubs) {
  auto ann = support::MakeUser("ann@x.io");
  auto bob = support::MakeUser("bob@x.io");
  auto talk = support::MakeConversation(ann.ID, {ann.ID, bob.ID});
  const std::string target = "/ws/chat/" + std::to_string(talk.ID);
  const Labels upgraded = Request("/ws/chat/:conversationID", "GET", 101);
  Scrape before = Now();

  // An HTTP connection that sends nothing yet, and a chat connection.
  boost::asio::io_context io;
  boost::asio::ip::tcp::socket idle(io);
  idle.connect({boost::asio::ip::make_address("127.0.0.1"), support::Port()});
  auto chat = std::make_unique<support::WsClient>(support::Port(), target,
                                                  support::Bearer(support::TokenFor(ann)));
  ASSERT_TRUE(chat->open()) << chat->status() << " " << chat->body();

  Scrape open = Until([](const Scrape& s) {
    // The idle socket accounts for the one HTTP connection. The chat connection began as HTTP too,
    // so a count of 1 rather than 2 shows that an upgrade moves it to the WebSocket gauge.
    return s.Count("events_api_http_connections_open") == 1 && s.Count("events_api_websocket_connections_open") == 1 &&
           s.Count("events_api_chat_hubs_live") == 1;
  });
  EXPECT_EQ(open.Value("events_api_http_connections_open"), 1);
  EXPECT_EQ(open.Value("events_api_websocket_connections_open"), 1);
  EXPECT_EQ(open.Value("events_api_chat_hubs_live"), 1);
  // The upgrade is counted as a request with status 101 while the chat is still open, not when it
  // ends.
  EXPECT_EQ(open.Count(kRequests, upgraded) - before.Count(kRequests, upgraded), 1);

  chat->Close(1000);
  chat.reset();
  idle.close();
  Scrape closed = Until([](const Scrape& s) {
    return s.Count("events_api_http_connections_open") == 0 && s.Count("events_api_websocket_connections_open") == 0 &&
           s.Count("events_api_chat_hubs_live") == 0;
  });
  // Value gives an optional, so a gauge that vanished from the scrape fails here instead of
  // passing as zero.
  EXPECT_EQ(closed.Value("events_api_http_connections_open"), 0);
  EXPECT_EQ(closed.Value("events_api_websocket_connections_open"), 0);
  EXPECT_EQ(closed.Value("events_api_chat_hubs_live"), 0);
}

TEST_F(MetricsTest, ShowsDatabaseConnectionsInUseAndWaitsForOne) {
  auto owner = support::MakeUser("owner@x.io", "organizer", "approved");
  auto event = support::MakeEvent(owner.ID, "Concert");
  const std::size_t size = config::DB->Size();
  Scrape before = Now();
  EXPECT_EQ(before.Value("events_api_db_connections_max"), static_cast<double>(size));

  // Every connection leased here: a request must wait for one.
  std::vector<db::Lease> held;
  for (std::size_t i = 0; i < size; ++i) {
    auto lease = config::DB->Acquire();
    ASSERT_TRUE(lease.ok());
    held.push_back(std::move(*lease));
  }
  // This scrape has to be answered while every pool connection is leased, so serving it must not
  // need one.
  EXPECT_EQ(Now().Value("events_api_db_connections_in_use"), static_cast<double>(size));
  int status = 0;
  // The thread writes `status` and the test reads it only after join. The checks before the join
  // are EXPECT, because an early return would destroy a joinable thread and end the process.
  std::thread request([&] { status = support::Get("/public/events/" + std::to_string(event.ID)).status; });
  Scrape waiting = Until([](const Scrape& s) { return s.Count("events_api_db_connection_waiters") == 1; });
  EXPECT_EQ(waiting.Value("events_api_db_connection_waiters"), 1);

  // Releasing a single lease is enough for the waiting request to proceed. It happens only after
  // the waiter was seen, otherwise the request might never have had to wait.
  held.pop_back();
  request.join();
  EXPECT_EQ(status, 200);
  held.clear();
  Scrape after = Until([](const Scrape& s) { return s.Count("events_api_db_connections_in_use") == 0; });
  EXPECT_EQ(after.Value("events_api_db_connections_in_use"), 0);
  EXPECT_EQ(after.Value("events_api_db_connection_waiters"), 0);
  // The leases taken in the loop found free connections, so the blocked request is the single wait
  // counted.
  EXPECT_EQ(after.Count("events_api_db_connection_waits_total") - before.Count("events_api_db_connection_waits_total"), 1);
  EXPECT_GT(after.Count("events_api_db_connection_wait_seconds_total"),
            before.Count("events_api_db_connection_wait_seconds_total"));
}

TEST_F(MetricsTest, ListensOnTheLoopbackAddressOnly) {
  const std::string port = ":" + std::to_string(metrics_port);
  std::vector<std::string> on_port;
  for (const std::string& address : support::ListeningAddresses()) {
    if (address.size() > port.size() && address.compare(address.size() - port.size(), port.size(), port) == 0) {
      on_port.push_back(address);
    }
  }
  EXPECT_EQ(on_port, std::vector<std::string>{"127.0.0.1" + port});
}

}  // namespace
