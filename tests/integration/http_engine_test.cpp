// The HTTP engine over real sockets: routing with groups and chains, the
// trailing-slash redirects, the plain-text 404, the cross-origin step, fault
// recovery, the refusal of ambiguous message framing, the check of every
// answer's headers, the limit on bodies and Expect: 100-continue, and the
// separate handler threads for requests that may write.
#include <gtest/gtest.h>

#include <poll.h>

#include <boost/asio.hpp>
#include <boost/beast/websocket.hpp>

#include <atomic>
#include <future>
#include <mutex>
#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>
#include <thread>
#include <stdexcept>

#include "support/capture_output.h"
#include "support/http_client.h"
#include "web/engine.h"
#include "web/request_log.h"
#include "web/server.h"

namespace {

using support::Request;

// Far more than a socket takes at once, and in an order a mix-up would break.
const std::string& BigBody() {
  // The static is built once, on first use, and C++ makes that initialisation thread-safe. Handler
  // threads and the test thread thus share one string, and the test compares answers with the very
  // bytes the handler sent.
  static const std::string body = [] {
    std::string b(8 * 1024 * 1024, ' ');
    // The period of 23 shares no factor with a power-of-two buffer size. If a 4096-byte block went
    // missing, the letters after it would shift by 4096 % 23 = 2, so an 'a' would turn up as a
    // 'c'.
    for (std::size_t i = 0; i < b.size(); ++i) b[i] = static_cast<char>('a' + i % 23);
    return b;
  }();
  return body;
}

// A WebSocket session on a connection the handler took over: it accepts
// with the request the engine read, answers each text message with the
// message and what the chain recorded, and ends when the client closes.
struct EchoSocket : std::enable_shared_from_this<EchoSocket> {
  explicit EchoSocket(web::UpgradedConnection c)
      : ws(std::move(c.stream)), request(std::move(c.request)), headers(std::move(c.headers)) {}

  void Start() {
    // The decorator has to be set before the accept, which builds the 101 answer. It holds its own
    // copy of the headers and uses insert rather than set, so a name that occurs twice keeps both
    // values.
    ws.set_option(boost::beast::websocket::stream_base::decorator([h = headers](auto& res) {
      for (const auto& [k, v] : h) res.insert(k, v);
    }));
    // The engine has already taken the request off the stream, so it is passed in here instead of
    // being read again. The captured pointer keeps the session alive once the caller's temporary
    // owner is gone.
    ws.async_accept(request, [self = shared_from_this()](boost::beast::error_code ec) {
      if (!ec) self->Read();
    });
  }
  void Read() {
    // The pending operation holds the session. When the client closes or the read fails, the
    // handler returns without starting another one, the last pointer goes, and the session is
    // destroyed together with its connection.
    ws.async_read(in, [self = shared_from_this()](boost::beast::error_code ec, std::size_t) {
      if (ec) return;
      // The reply is kept in a member because async_write needs its bytes until it completes.
      // "hello" on /socket/9 becomes "hello on /socket/9". The input buffer is then cleared, since
      // the next read appends to what it holds.
      self->out = boost::beast::buffers_to_string(self->in.data()) + " on " + std::string(self->request.target());
      self->in.clear();
      // The next read starts after the write has completed, so the reply is not overwritten while
      // it is being sent.
      self->ws.async_write(boost::asio::buffer(self->out), [self](boost::beast::error_code ec, std::size_t) {
        if (!ec) self->Read();
      });
    });
  }

  boost::beast::websocket::stream<boost::beast::tcp_stream> ws;
  web::HttpRequest request;
  web::HeaderList headers;
  boost::beast::flat_buffer in;
  std::string out;
};

// Where the last streamed body was stored.
std::mutex body_file_mutex;
// Written by a handler thread and read by the test thread, so both go through the mutex.
std::string last_body_file;

// Returns a copy made under the lock, so the caller can go on using the path while a handler
// stores a new one.
std::string LastBodyFile() {
  std::lock_guard lock(body_file_mutex);
  return last_body_file;
}

// An engine with a few routes whose handlers echo what they saw.
class EngineTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    engine_ = new web::Engine();
    // Writes the parameters in the order Params yields them, so "id=3;regID=9;" checks names,
    // values and order at once. A route without parameters answers with an empty body.
    auto echo = [](web::Context& c) {
      std::string params;
      for (const auto& [k, v] : c.Params()) params += k + "=" + v + ";";
      c.Text(200, "text/plain", params);
    };
    auto refuse = [](web::Context& c) { c.Error(401, "stopped here"); };
    auto boom = [](web::Context&) -> void { throw std::runtime_error("handler fault"); };
    engine_->GET("/uploads/*filepath", {echo});
    engine_->Handle("HEAD", "/uploads/*filepath", {echo});
    // The group's step sets a header but gives no answer, so the chain goes on to the route's own
    // handler.
    auto events = engine_->Group("/events", {[](web::Context& c) { c.SetHeader("X-Group", "1"); }});
    events.GET("", {echo});
    events.GET("/:id", {echo});
    events.DELETE("/:id", {echo});
    events.PUT("/:id/registrations/:regID/approve", {echo});
    // If the chain ran on after the refusal, the second handler would throw, and the test would
    // not see a plain 401.
    events.POST("/locked", {refuse, boom});
    engine_->GET("/fault", {boom});
    engine_->GET("/big", {[](web::Context& c) { c.Text(200, "text/plain", BigBody()); }});
    engine_->Handle("POST", "/echo-body", {[](web::Context& c) { c.Text(200, "text/plain", c.Body()); }});
    engine_->GET("/echo-header/:value", {[](web::Context& c) {
                   c.SetHeader("X-Echo", std::string(c.Param("value")));
                   c.Text(200, "text/plain", "ok");
                 }});
    // Error does not leave this lambda. What keeps the upgrade step from running without the key
    // is the engine, which stops the chain once an answer has been given.
    auto needs_key = [](web::Context& c) {
      if (c.Header("X-Key") != "open") c.Error(401, "no key");
      c.SetHeader("X-Checked", "yes");
    };
    engine_->GET("/socket/:room", {needs_key, [](web::Context& c) {
                   // The session must be owned by a shared_ptr before Start, because Start calls
                   // shared_from_this. This temporary pointer ends with the statement, and from
                   // then on the pending accept owns the session.
                   c.Upgrade([](web::UpgradedConnection conn) { std::make_shared<EchoSocket>(std::move(conn))->Start(); });
                 }});
    engine_->Handle("POST", "/stored-body", {[](web::Context& c) {
                      // The file is read to its end inside the handler, because the engine removes
                      // it after the answer. Binary mode keeps the bytes as they were sent.
                      std::ifstream in(c.BodyFile(), std::ios::binary);
                      std::string content((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
                      {
                        std::lock_guard lock(body_file_mutex);
                        last_body_file = c.BodyFile();
                      }
                      // Reports both places a body could be in, so a test can tell that it went to
                      // disk and left nothing in memory.
                      c.Text(200, "text/plain",
                             "in memory: " + std::to_string(c.Body().size()) + ", on disk: " + content);
                    }},
                    {.body_to_file = true});
    server_ = new web::Server(*engine_, 1, 2, 2);
    port_ = server_->Listen("::", 0);  // all interfaces, as the server program listens
    server_->Start();
  }
  static inline web::Engine* engine_;
  static inline web::Server* server_;
  static inline unsigned short port_;
};

TEST_F(EngineTest, MatchesPatternsAndPassesParameters) {
  struct Case {
    std::string method, target;
    int status;
    std::string body;
  };
  // Parameters arrive percent-decoded, and a catch-all value keeps its leading slash. Paths are
  // case-sensitive. A known path with an unregistered method is a 404, not a 405, and a GET route
  // does not answer HEAD by itself.
  std::vector<Case> cases = {
      {"GET", "/events", 200, ""},
      {"GET", "/events/7", 200, "id=7;"},
      {"GET", "/events/a%20b", 200, "id=a b;"},
      {"PUT", "/events/3/registrations/9/approve", 200, "id=3;regID=9;"},
      {"GET", "/uploads/a/b.png", 200, "filepath=/a/b.png;"},
      {"GET", "/Events", 404, "404 page not found"},
      {"PATCH", "/events/7", 404, "404 page not found"},
      {"HEAD", "/events", 404, ""},
      {"GET", "/nowhere", 404, "404 page not found"},
  };
  for (const auto& c : cases) {
    auto res = Request(port_, c.method, c.target);
    EXPECT_EQ(res.status, c.status) << c.method << " " << c.target;
    EXPECT_EQ(res.body, c.body) << c.method << " " << c.target;
    if (c.status == 404 && c.method != "HEAD") EXPECT_EQ(res.Header("Content-Type"), "text/plain");
  }
}

TEST_F(EngineTest, HeadOfStaticRouteAnswersWithoutBody) {
  auto res = Request(port_, "HEAD", "/uploads/x.png");
  EXPECT_EQ(res.status, 200);
  EXPECT_EQ(res.body, "");
  // HEAD announces the length the body would have had: "filepath=/x.png;" is 16 bytes, though none
  // of them are sent.
  EXPECT_EQ(res.Header("Content-Length"), std::to_string(std::string("filepath=/x.png;").size()));
}

TEST_F(EngineTest, GroupStepsRunBeforeTheRouteAndAnAnswerStopsTheChain) {
  EXPECT_EQ(Request(port_, "GET", "/events/1").Header("X-Group"), "1");
  auto res = Request(port_, "POST", "/events/locked");
  EXPECT_EQ(res.status, 401);  // the faulting handler after the refusing step never ran
  EXPECT_EQ(res.body, R"({"error":"stopped here"})");
}

TEST_F(EngineTest, TrailingSlashRedirectsSkipTheOuterSteps) {
  // The cross-origin step would refuse this origin with 403. A 301 without any allow header
  // therefore shows that the redirect is decided before that step, and the query has to survive
  // it.
  auto get = Request(port_, "GET", "/events/?x=1", "", {{"Origin", "http://evil.example"}});
  EXPECT_EQ(get.status, 301);
  EXPECT_EQ(get.Header("Location"), "/events?x=1");
  EXPECT_EQ(get.Header("Access-Control-Allow-Origin"), "");
  // Methods other than GET get 307, which obliges the client to repeat the same method and body.
  // After a 301 a client may switch to GET.
  auto del = Request(port_, "DELETE", "/events/7/");
  EXPECT_EQ(del.status, 307);
  EXPECT_EQ(del.Header("Location"), "/events/7");
  // Here the redirect goes the other way: the catch-all pattern needs the slash, so the path
  // without it gains one.
  auto uploads = Request(port_, "GET", "/uploads");
  EXPECT_EQ(uploads.status, 301);
  EXPECT_EQ(uploads.Header("Location"), "/uploads/");
}

TEST_F(EngineTest, CrossOriginStep) {
  const std::string allowed = "http://localhost:3000";
  // The route does not exist, so a 204 shows that preflights are answered before routing. The
  // methods listed are a fixed set: PATCH is asked for and does not appear among them.
  auto preflight = Request(port_, "OPTIONS", "/no/such/route", "",
                           {{"Origin", allowed}, {"Access-Control-Request-Method", "PATCH"}});
  EXPECT_EQ(preflight.status, 204);
  EXPECT_EQ(preflight.body, "");
  EXPECT_EQ(preflight.Header("Access-Control-Allow-Origin"), allowed);
  EXPECT_EQ(preflight.Header("Access-Control-Allow-Credentials"), "true");
  EXPECT_EQ(preflight.Header("Access-Control-Allow-Methods"), "GET,POST,PUT,DELETE");
  EXPECT_EQ(preflight.Header("Access-Control-Allow-Headers"), "Origin,Content-Type,Authorization");
  EXPECT_EQ(preflight.Headers("Vary"),
            (std::vector<std::string>{"Origin", "Access-Control-Request-Method", "Access-Control-Request-Headers"}));
  EXPECT_EQ(preflight.Header("Access-Control-Max-Age"), "");

  auto simple = Request(port_, "GET", "/events/1", "", {{"Origin", "http://localhost:3001"}});
  EXPECT_EQ(simple.status, 200);
  EXPECT_EQ(simple.Header("Access-Control-Allow-Origin"), "http://localhost:3001");
  EXPECT_EQ(simple.Header("Access-Control-Allow-Credentials"), "true");
  EXPECT_EQ(simple.Headers("Vary"), std::vector<std::string>{"Origin"});

  // The first three origins differ from an allowed one in just one part: the port, the host or the
  // scheme. Matching must therefore be exact, for preflights and plain requests alike.
  for (std::string origin : {"http://localhost:3002", "http://127.0.0.1:3000", "https://localhost:3000", "null"}) {
    auto refused = Request(port_, "OPTIONS", "/events", "", {{"Origin", origin}});
    EXPECT_EQ(refused.status, 403) << origin;
    EXPECT_EQ(refused.body, "") << origin;
    EXPECT_EQ(Request(port_, "GET", "/events/1", "", {{"Origin", origin}}).status, 403) << origin;
  }

  // An origin that names the server's own host and port is not cross-origin. It is served although
  // it is not on the allowed list, and it gets no allow header.
  auto same_host = Request(port_, "GET", "/events/1", "", {{"Origin", "http://127.0.0.1:" + std::to_string(port_)}});
  EXPECT_EQ(same_host.status, 200);
  EXPECT_EQ(same_host.Header("Access-Control-Allow-Origin"), "");
}

TEST_F(EngineTest, FaultIsAnswered500WithEmptyBodyAndServingGoesOn) {
  support::CaptureOutput err(2);
  auto res = Request(port_, "GET", "/fault", "", {{"Authorization", "Bearer secret-token"}});
  std::string report = err.Finish();
  EXPECT_EQ(res.status, 500);
  EXPECT_EQ(res.body, "");
  EXPECT_NE(report.find("[Recovery]"), std::string::npos) << report;
  EXPECT_NE(report.find("handler fault"), std::string::npos) << report;
  // The fault report lists the request's headers, so the credential's value has to be masked while
  // its name stays.
  EXPECT_NE(report.find("Authorization: *"), std::string::npos) << report;
  EXPECT_EQ(report.find("secret-token"), std::string::npos) << report;
  // The exception must not cost the server its handler thread or its ability to accept
  // connections.
  EXPECT_EQ(Request(port_, "GET", "/events/2").status, 200);
}

TEST_F(EngineTest, RequestLogLine) {
  support::CaptureOutput out(1);
  // The log shows the first address of X-Forwarded-For as the client, not the peer. Without that
  // header, as in the DELETE below, it shows the peer's address.
  Request(port_, "GET", "/events/5?q=%22x%22", "", {{"X-Forwarded-For", "203.0.113.9, 10.0.0.1"}});
  Request(port_, "GET", "/events/", "");  // redirects are not logged
  Request(port_, "DELETE", "/events/6");
  std::string log = out.Finish();
  std::string second = log.substr(log.find('\n') + 1);
  EXPECT_NE(second.find("|       127.0.0.1 | DELETE   \"/events/6\""), std::string::npos) << second;
  log = log.substr(0, log.find('\n') + 1);
  // The micro sign is two bytes in UTF-8. An alternation matches them in sequence, where a
  // character class would take them one at a time.
  std::regex line(R"(^\[API\] \d{4}/\d{2}/\d{2} - \d{2}:\d{2}:\d{2} \| 200 \| {0,7}[0-9.]+(ns|µs|ms|s) \|     203\.0\.113\.9 \| GET      "/events/5\?q=%22x%22"\n$)");
  EXPECT_TRUE(std::regex_search(log, line)) << log;
}

TEST(RequestLogFormat, Latency) {
  using namespace std::chrono;
  struct Case {
    nanoseconds took;
    std::string text;
  };
  // The unit is chosen before rounding: 999,999 ns stays 999.999 microseconds and does not become
  // 1 ms. Milliseconds and seconds keep at most two decimals here, and from minutes on the
  // fraction is dropped, so 150.007 s gives 2m30s.
  std::vector<Case> cases = {{nanoseconds(512), "512ns"},
                             {microseconds(1500), "1.5ms"},
                             {nanoseconds(1'234'567), "1.23ms"},
                             {nanoseconds(999'999), "999.999\xC2\xB5s"},
                             {milliseconds(1234), "1.23s"},
                             {seconds(150) + milliseconds(7), "2m30s"},
                             {nanoseconds(0), "0s"}};
  for (const auto& c : cases) EXPECT_EQ(web::FormatLatency(c.took), c.text) << c.took.count();
  // The expected text is a raw string, so its backslashes are literal. Escaping the line break
  // keeps one request from starting a second log line.
  EXPECT_EQ(web::QuoteForLog("/a\"b\n\x01\xff"), R"("/a\"b\n\x01\xff")");
}

TEST_F(EngineTest, KeepAliveServesSeveralRequestsOnOneConnection) {
  // Both requests go out in one write, so the second may already sit in the server's buffer while
  // the first is being answered. Those bytes must be kept for the next read.
  std::string two = "GET /events/1 HTTP/1.1\r\nHost: x\r\n\r\nGET /events/2 HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n";
  std::string out = support::RawExchange(port_, two);
  EXPECT_NE(out.find("id=1;"), std::string::npos) << out;
  EXPECT_NE(out.find("id=2;"), std::string::npos) << out;
}

TEST_F(EngineTest, ChunkedBodyIsRead) {
  std::string req = "POST /echo-body HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: chunked\r\nConnection: close\r\n\r\n"
                    "5\r\nhello\r\n0\r\n\r\n";
  std::string out = support::RawExchange(port_, req);
  EXPECT_EQ(out.rfind("HTTP/1.1 200", 0), 0u) << out;
  EXPECT_NE(out.find("hello"), std::string::npos);
}

TEST_F(EngineTest, AmbiguousTransferEncodingIsRefusedAndTheConnectionClosed) {
  const std::string smuggled = "GET /events/666 HTTP/1.1\r\nHost: x\r\n\r\n";
  // Each framing leaves the end of the body undefined. A server that ignored the header would take
  // the following bytes as a second request and answer "id=666;", so it must refuse and stop
  // reading.
  for (std::string framing : {"HTTP/1.1\r\nTransfer-Encoding: gzip", "HTTP/1.1\r\nTransfer-Encoding: chunked, gzip",
                              "HTTP/1.0\r\nTransfer-Encoding: chunked"}) {
    std::string req = "POST /echo-body " + framing + "\r\nHost: x\r\n\r\n" + smuggled;
    std::string out = support::RawExchange(port_, req);
    EXPECT_EQ(out.rfind("HTTP/1.1 400", 0), 0u) << framing << "\n" << out;
    EXPECT_EQ(out.find("id=666"), std::string::npos) << framing << "\n" << out;
  }
}

// The server sends what a socket takes at once and the rest as the client
// reads it: clients that stop reading hold none of the (two) handler
// threads, and each gets its whole answer, then its next one, when it reads.
TEST_F(EngineTest, LargeAnswersReachClientsThatReadLateWithoutHoldingHandlers) {
  namespace asio = boost::asio;
  asio::io_context io;
  std::vector<asio::ip::tcp::socket> late_readers;
  // Four stalled clients outnumber the handler threads. If sending held a thread until the client
  // had read, the quick request below would find none free.
  for (int i = 0; i < 4; ++i) {
    auto& socket = late_readers.emplace_back(io);
    socket.open(asio::ip::tcp::v4());
    // The buffer is shrunk before connecting, because TCP settles its window scaling in the
    // handshake. The small window keeps most of the 8 MiB on the server's side.
    socket.set_option(asio::socket_base::receive_buffer_size(4096));
    socket.connect({asio::ip::make_address("127.0.0.1"), port_});
    asio::write(socket, asio::buffer(std::string("GET /big HTTP/1.1\r\nHost: x\r\n\r\n"
                                                 "GET /events/7 HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n")));
  }

  std::string quick = support::RawExchange(port_, "GET /events/1 HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n");
  EXPECT_EQ(quick.rfind("HTTP/1.1 200", 0), 0u) << quick;
  EXPECT_NE(quick.find("id=1;"), std::string::npos) << quick;

  for (auto& socket : late_readers) {
    std::string all;
    boost::system::error_code ec;
    asio::read(socket, asio::dynamic_buffer(all), ec);
    EXPECT_EQ(ec, asio::error::eof);
    const std::size_t body_start = all.find("\r\n\r\n") + 4;
    // When the blank line is missing, npos + 4 wraps around to 3, so the check compares with that
    // same wrapped value.
    ASSERT_NE(body_start, std::string::npos + 4);
    EXPECT_NE(all.substr(0, body_start).find("Content-Length: " + std::to_string(BigBody().size())), std::string::npos);
    ASSERT_GE(all.size(), body_start + BigBody().size());
    // A plain true-or-false check keeps a failure from printing 8 MiB.
    EXPECT_TRUE(all.compare(body_start, BigBody().size(), BigBody()) == 0);
    EXPECT_NE(all.find("id=7;", body_start + BigBody().size()), std::string::npos);
  }
}

}  // namespace

namespace {

namespace websocket = boost::beast::websocket;

// A real WebSocket client: the chain runs first, then the handler's taker
// speaks WebSocket on the connection, with the chain's headers on its 101.
TEST_F(EngineTest, HandlerTakesTheConnectionOverAfterItsChain) {
  boost::asio::io_context io;
  websocket::stream<boost::beast::tcp_stream> ws(io);
  ws.next_layer().connect({boost::asio::ip::make_address("127.0.0.1"), port_});
  ws.set_option(websocket::stream_base::decorator([](websocket::request_type& req) { req.set("X-Key", "open"); }));
  websocket::response_type answer;
  ws.handshake(answer, "127.0.0.1", "/socket/9");
  EXPECT_EQ(answer.result_int(), 101);
  EXPECT_EQ(answer["X-Checked"], "yes");
  for (std::string text : {"hello", "again"}) {
    ws.write(boost::asio::buffer(text));
    boost::beast::flat_buffer in;
    ws.read(in);
    EXPECT_EQ(boost::beast::buffers_to_string(in.data()), text + " on /socket/9");
  }
  ws.close(websocket::close_code::normal);

  // This is a complete upgrade request except for the key header. The refusal has to come back as
  // ordinary HTTP, since the connection has not been taken over.
  std::string refused = support::RawExchange(
      port_, "GET /socket/9 HTTP/1.1\r\nHost: x\r\nConnection: Upgrade\r\nUpgrade: websocket\r\n"
             "Sec-WebSocket-Version: 13\r\nSec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\n\r\n", 500);
  EXPECT_EQ(refused.rfind("HTTP/1.1 401", 0), 0u) << refused;
  EXPECT_NE(refused.find(R"({"error":"no key"})"), std::string::npos) << refused;
}

TEST_F(EngineTest, UpgradeAfterAnEarlierRequestOnTheSameConnection) {
  std::string bytes =
      "GET /events/1 HTTP/1.1\r\nHost: x\r\n\r\n"
      "GET /socket/3 HTTP/1.1\r\nHost: x\r\nX-Key: open\r\nConnection: Upgrade\r\nUpgrade: websocket\r\n"
      "Sec-WebSocket-Version: 13\r\nSec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\n\r\n";
  std::string out = support::RawExchange(port_, bytes, 500);
  // The first answer must be fully written before the connection changes hands, or it would be
  // lost or mixed with the WebSocket bytes.
  std::size_t first = out.find("id=1;"), second = out.find("HTTP/1.1 101");
  EXPECT_NE(first, std::string::npos) << out;
  EXPECT_NE(second, std::string::npos) << out;
  EXPECT_LT(first, second) << out;
  // The accept value the WebSocket protocol derives from the key sent above.
  EXPECT_NE(out.find("s3pPLMBiTxaQ9kYGzzhZRbK+xOo="), std::string::npos) << out;
}

TEST_F(EngineTest, StreamedBodyReachesTheHandlerAsAFileRemovedAfterTheAnswer) {
  std::string body(3 * 1024 * 1024, 'b');
  // Distinct first and last bytes reveal a body that was cut or shifted, which a run of equal
  // letters would hide.
  body.front() = '<';
  body.back() = '>';
  auto res = Request(port_, "POST", "/stored-body", body);
  EXPECT_EQ(res.status, 200);
  EXPECT_TRUE(res.body == "in memory: 0, on disk: " + body) << res.body.substr(0, 100);
  std::string stored = LastBodyFile();
  ASSERT_FALSE(stored.empty());
  bool removed = false;
  // The file goes after the answer is sent, so the client can get here first. Polling allows it
  // 100 times 10 ms, about a second.
  for (int i = 0; i < 100 && !removed; ++i) {
    removed = !std::filesystem::exists(stored);
    if (!removed) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  EXPECT_TRUE(removed) << stored;

  std::string chunked = "POST /stored-body HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: chunked\r\n"
                        "Connection: close\r\n\r\n3\r\nabc\r\n2\r\nde\r\n0\r\n\r\n";
  std::string out = support::RawExchange(port_, chunked);
  EXPECT_NE(out.find("in memory: 0, on disk: abcde"), std::string::npos) << out;
}

}  // namespace

namespace {

// Reads up to and including the blank line after an answer's head; what
// came when none has come within 3 s.
std::string ReadHead(boost::asio::ip::tcp::socket& socket) {
  std::string head;
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(3);
  // Reading one byte at a time takes nothing beyond the blank line, so whatever follows stays in
  // the socket for the caller's next read.
  while (!head.ends_with("\r\n\r\n") && std::chrono::steady_clock::now() < until) {
    pollfd ready{socket.native_handle(), POLLIN, 0};
    // Waiting in slices of 100 ms lets the loop check its deadline, and recv is called when there
    // is something to read or the connection has ended.
    if (::poll(&ready, 1, 100) <= 0) continue;
    char ch;
    if (::recv(socket.native_handle(), &ch, 1, 0) != 1) break;
    head += ch;
  }
  return head;
}

// Whatever a handler puts into a header, no line of its own reaches the client.
TEST_F(EngineTest, AnAnswerWithALineBreakInAHeaderBecomesAnEmpty500) {
  support::CaptureOutput err(2);
  std::string out = support::RawExchange(port_, "GET /echo-header/a%0d%0aSet-Cookie:%20x=y HTTP/1.1\r\nHost: x\r\n"
                                                "Connection: close\r\n\r\n");
  std::string report = err.Finish();
  EXPECT_EQ(out.rfind("HTTP/1.1 500 ", 0), 0u) << out;
  EXPECT_EQ(out.find("Set-Cookie"), std::string::npos) << out;
  EXPECT_EQ(out.find("X-Echo"), std::string::npos) << out;
  EXPECT_TRUE(out.ends_with("Content-Length: 0\r\n\r\n")) << out;
  EXPECT_NE(report.find("\"X-Echo\""), std::string::npos) << report;
  // The report quotes the target still percent-encoded, so the line break does not get into the
  // log either.
  EXPECT_NE(report.find("/echo-header/a%0d%0aSet-Cookie:%20x=y"), std::string::npos) << report;

  // A NUL, a lone CR and a lone LF are each enough to reject the answer, not just the CR LF pair.
  for (std::string value : {"a%00b", "a%0db", "a%0ab"}) {
    EXPECT_EQ(Request(port_, "GET", "/echo-header/" + value).status, 500) << value;
  }
  EXPECT_EQ(Request(port_, "GET", "/echo-header/plain%20text").Header("X-Echo"), "plain text");
}

TEST_F(EngineTest, BodiesOverOneMebibyteAreRefused) {
  const std::string too_large = R"({"error":"Request body too large"})";
  // Announced: answered before the body is sent.
  std::string announced = support::RawExchange(port_, "POST /echo-body HTTP/1.1\r\nHost: x\r\nContent-Length: 1048577\r\n\r\n");
  // 1048577 is 1024 * 1024 + 1, the smallest length over the limit.
  EXPECT_EQ(announced.rfind("HTTP/1.1 413 ", 0), 0u) << announced;
  EXPECT_TRUE(announced.ends_with(too_large)) << announced;

  // Chunked: refused as soon as the chunks pass the limit.
  std::string chunk(600 * 1024, 'a');
  // Chunk sizes are written in hexadecimal: 614,400 bytes is 96000. One such chunk fits within the
  // limit of 1,048,576, but two make 1,228,800, so the refusal depends on the running total.
  std::string hex = (std::ostringstream() << std::hex << chunk.size()).str();
  std::string chunked = support::RawExchange(
      port_, "POST /echo-body HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: chunked\r\n\r\n" + hex + "\r\n" + chunk + "\r\n" +
                 hex + "\r\n" + chunk + "\r\n0\r\n\r\n");
  EXPECT_EQ(chunked.rfind("HTTP/1.1 413 ", 0), 0u) << chunked.substr(0, 200);
  EXPECT_TRUE(chunked.ends_with(too_large)) << chunked.substr(0, 200);

  // At the limit, in one piece or in chunks: read.
  std::string at_limit(1024 * 1024, 'x');
  auto served = Request(port_, "POST", "/echo-body", at_limit);
  EXPECT_EQ(served.status, 200);
  EXPECT_EQ(served.body.size(), at_limit.size());
  // Half the limit is 524,288 bytes, 80000 in hexadecimal, so the two chunks add up to exactly the
  // limit.
  std::string half = (std::ostringstream() << std::hex << at_limit.size() / 2).str();
  std::string in_chunks = support::RawExchange(
      port_, "POST /echo-body HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: chunked\r\nConnection: close\r\n\r\n" + half +
                 "\r\n" + at_limit.substr(512 * 1024) + "\r\n" + half + "\r\n" + at_limit.substr(512 * 1024) + "\r\n0\r\n\r\n");
  EXPECT_EQ(in_chunks.rfind("HTTP/1.1 200 ", 0), 0u) << in_chunks.substr(0, 200);

  // A route that streams its body to disk takes more.
  std::string large(3 * 1024 * 1024, 'y');
  EXPECT_EQ(Request(port_, "POST", "/stored-body", large).status, 200);
}

TEST_F(EngineTest, ExpectContinueIsAnsweredBeforeTheBody) {
  boost::asio::io_context io;
  boost::asio::ip::tcp::socket socket(io);
  socket.connect({boost::asio::ip::make_address("127.0.0.1"), port_});
  boost::asio::write(socket, boost::asio::buffer(std::string(
                                 "POST /echo-body HTTP/1.1\r\nHost: x\r\nExpect: 100-continue\r\n"
                                 "Content-Length: 5\r\nConnection: close\r\n\r\n")));
  // The body is held back until this interim answer arrives, so a server that waited for the body
  // first would leave the head empty at the deadline.
  EXPECT_EQ(ReadHead(socket), "HTTP/1.1 100 Continue\r\n\r\n");
  boost::asio::write(socket, boost::asio::buffer(std::string("hello")));
  std::string rest;
  boost::system::error_code ec;
  boost::asio::read(socket, boost::asio::dynamic_buffer(rest), ec);
  EXPECT_EQ(rest.rfind("HTTP/1.1 200 ", 0), 0u) << rest;
  EXPECT_TRUE(rest.ends_with("hello")) << rest;

  // A body that will not be read gets the final answer at once, and no 100.
  struct Case {
    std::string head;
    std::string status;
  };
  // 2,000,000 bytes is over the limit. Five bytes is not, so in the second case it is the missing
  // route that decides.
  const std::vector<Case> cases = {
      {"POST /echo-body HTTP/1.1\r\nContent-Length: 2000000\r\n", "413"},
      {"POST /nowhere HTTP/1.1\r\nContent-Length: 5\r\n", "404"},
  };
  for (const Case& c : cases) {
    std::string out = support::RawExchange(port_, c.head + "Host: x\r\nExpect: 100-continue\r\n\r\n");
    EXPECT_EQ(out.rfind("HTTP/1.1 " + c.status + " ", 0), 0u) << out;
    EXPECT_EQ(out.find("100 Continue"), std::string::npos) << out;
  }
}

// Requests that may write run on threads of their own: while every writer is
// held up (as by slow commits), reads are still answered, and a second write
// waits for the first writer instead of taking a reader's thread.
TEST(HandlerPoolsTest, WritesHeldUpDoNotHoldUpReads) {
  web::Engine engine;
  // One promise releases all the writers: the shared future can be waited on from several
  // handlers, and a wait that begins after the release returns at once.
  std::promise<void> release;
  std::shared_future<void> released = release.get_future().share();
  std::atomic<int> writes_started{0};
  engine.Handle("POST", "/hold", {[&](web::Context& c) {
                  ++writes_started;
                  released.wait();
                  c.Text(200, "text/plain", "written");
                }});
  engine.GET("/read", {[](web::Context& c) { c.Text(200, "text/plain", "read"); }});
  // With every count at one, a single held POST takes up all the writing capacity, and one thread
  // is left for reads.
  web::Server server(engine, 1, 1, 1);
  unsigned short port = server.Listen("127.0.0.1", 0);
  server.Start();

  auto first = std::async(std::launch::async, [&] { return Request(port, "POST", "/hold"); });
  auto second = std::async(std::launch::async, [&] { return Request(port, "POST", "/hold"); });
  // Waits up to 5 s for a write to reach its handler, so that the reads below really run while the
  // writer is blocked.
  for (int i = 0; i < 500 && writes_started == 0; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  ASSERT_EQ(writes_started, 1);

  for (int i = 0; i < 3; ++i) {
    auto read = Request(port, "GET", "/read");
    EXPECT_EQ(read.status, 200);
    EXPECT_EQ(read.body, "read");
  }
  // Checked again after the reads, because the second POST may have arrived since the first check.
  EXPECT_EQ(writes_started, 1) << "the second write ran beside the first, on a reader's thread";

  release.set_value();
  EXPECT_EQ(first.get().body, "written");
  EXPECT_EQ(second.get().body, "written");
  EXPECT_EQ(writes_started, 2);
  // The handler refers to locals of this test, so the server is stopped while they still exist.
  server.Stop();
}

}  // namespace
