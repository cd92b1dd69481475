// The bounds every connection is held to, tried with raw sockets the way a
// careless or hostile client behaves: requests that stall in their head or
// body, idle connections, uploads from callers without a valid token, and
// uploads past the disk allowance. The server runs with short bounds here.
#include <gtest/gtest.h>

#include <poll.h>
#include <stdlib.h>

#include <boost/asio.hpp>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "config/database.h"
#include "db/connection.h"
#include "support/answers.h"
#include "support/test_app.h"

namespace {

using namespace std::chrono_literals;
using Socket = boost::asio::ip::tcp::socket;

constexpr auto kBound = 1s;          // head, body progress, keep-alive and send bounds
constexpr auto kRequestBound = 3s;   // a whole request
constexpr std::uint64_t kUploadDisk = 4 * 1024 * 1024;

// Short bounds, and a temporary directory of the test's own, so that what the
// server stores there can be counted.
const std::filesystem::path& TempDir() {
  static const std::filesystem::path dir = [] {
    std::filesystem::path d = std::filesystem::temp_directory_path() / ("edge-bounds-" + std::to_string(::getpid()));
    std::filesystem::create_directories(d);
    ::setenv("TMPDIR", d.c_str(), 1);
    return d;
  }();
  return dir;
}

unsigned short Port() {
  static const unsigned short port = [] {
    TempDir();
    web::EdgeLimits limits;
    limits.head = limits.body_idle = limits.keep_alive = limits.send_idle = kBound;
    limits.request = kRequestBound;
    limits.upload_disk = kUploadDisk;
    support::UseEdgeLimits(limits);
    return support::Port();
  }();
  return port;
}

std::size_t FilesIn(const std::filesystem::path& dir) {
  std::size_t n = 0;
  for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator(dir)) ++n;
  return n;
}

Socket Connect(boost::asio::io_context& io) {
  Socket socket(io);
  socket.connect({boost::asio::ip::make_address("127.0.0.1"), Port()});
  return socket;
}

void SendAll(Socket& socket, const std::string& bytes) { boost::asio::write(socket, boost::asio::buffer(bytes)); }

// Everything the server sends until it closes the connection, or until
// `patience` passes without it closing.
struct Received {
  std::string bytes;
  bool closed = false;
};
Received ReadUntilClosed(Socket& socket, std::chrono::milliseconds patience) {
  Received out;
  const auto give_up = std::chrono::steady_clock::now() + patience;
  char buf[16384];
  while (true) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(give_up - std::chrono::steady_clock::now());
    if (left.count() <= 0) return out;
    pollfd p{socket.native_handle(), POLLIN, 0};
    if (::poll(&p, 1, static_cast<int>(left.count())) <= 0) return out;
    ssize_t n = ::recv(socket.native_handle(), buf, sizeof buf, 0);
    if (n <= 0) {
      out.closed = true;
      return out;
    }
    out.bytes.append(buf, static_cast<std::size_t>(n));
  }
}

std::string StatusLine(const std::string& answer) { return answer.substr(0, answer.find("\r\n")); }
std::string BodyOf(const std::string& answer) {
  std::size_t end = answer.find("\r\n\r\n");
  return end == std::string::npos ? "" : answer.substr(end + 4);
}

class EdgeBoundsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    Port();
    support::ClearTables();
  }
};

// Connections that announce a large body and send none of it hold nothing
// of the memory allowance: other clients sign in as usual meanwhile. Each
// stalled request is answered 408 once its body stops making progress.
TEST_F(EdgeBoundsTest, StalledBodiesStopNobodyElseAndRunOutOfTime) {
  const std::string account = R"({"name":"Ann","email":"ann@example.com","password":"secret12"})";
  ASSERT_EQ(support::Send("POST", "/auth/register", account).status, 201);
  const std::string sign_in = R"({"email":"ann@example.com","password":"secret12"})";

  struct Case {
    std::string name;
    std::string framing;
    std::size_t connections;
  };
  const std::vector<Case> cases = {
      {"announced length", "Content-Length: 1048576\r\n", 32},
      {"chunked", "Transfer-Encoding: chunked\r\n", 32},
      {"announced length, many", "Content-Length: 1048576\r\n", 1000},
  };
  for (const Case& c : cases) {
    boost::asio::io_context io;
    std::vector<Socket> stalled;
    for (std::size_t i = 0; i < c.connections; ++i) {
      stalled.push_back(Connect(io));
      SendAll(stalled.back(), "POST /auth/login HTTP/1.1\r\nHost: x\r\nContent-Type: application/json\r\n" +
                                  c.framing + "\r\n");
    }
    std::this_thread::sleep_for(100ms);  // the heads are read, the bodies awaited

    support::HttpResponse signed_in = support::Send("POST", "/auth/login", sign_in);
    EXPECT_EQ(signed_in.status, 200) << c.name << ": " << signed_in.body;

    std::size_t timed_out = 0;
    for (Socket& socket : stalled) {
      Received r = ReadUntilClosed(socket, 5s);
      if (StatusLine(r.bytes) == "HTTP/1.1 408 Request Timeout" && r.closed &&
          BodyOf(r.bytes) == support::ErrorBody("Request timeout")) {
        ++timed_out;
      }
    }
    EXPECT_EQ(timed_out, c.connections) << c.name;
  }
}

// A head that stops half way is answered 408; a connection that says
// nothing, or says nothing more after an answer, is closed without a word.
TEST_F(EdgeBoundsTest, HeadsAndIdleConnectionsRunOutOfTime) {
  struct Case {
    std::string name;
    std::string sent;
    std::string status_line;  // of the last answer; "" for none
    std::size_t answers;
  };
  const std::vector<Case> cases = {
      {"half a head", "GET /public/events HTTP/1.1\r\nHost: x\r\n", "HTTP/1.1 408 Request Timeout", 1},
      {"nothing at all", "", "", 0},
      {"idle after an answer", "GET /no/such/page HTTP/1.1\r\nHost: x\r\n\r\n", "HTTP/1.1 404 Not Found", 1},
  };
  for (const Case& c : cases) {
    boost::asio::io_context io;
    Socket socket = Connect(io);
    if (!c.sent.empty()) SendAll(socket, c.sent);
    Received r = ReadUntilClosed(socket, 5s);
    EXPECT_TRUE(r.closed) << c.name;
    std::size_t answers = 0;
    for (std::size_t at = r.bytes.find("HTTP/1.1 "); at != std::string::npos; at = r.bytes.find("HTTP/1.1 ", at + 1))
      ++answers;
    EXPECT_EQ(answers, c.answers) << c.name << ": " << r.bytes;
    if (c.answers > 0) {
      std::size_t last = r.bytes.rfind("HTTP/1.1 ");
      EXPECT_EQ(StatusLine(r.bytes.substr(last)), c.status_line) << c.name;
    }
  }
}

// A body that keeps coming, a byte at a time within the progress bound, is
// still held to the bound of the whole request.
TEST_F(EdgeBoundsTest, ABodyThatTricklesRunsOutOfTimeInAll) {
  boost::asio::io_context io;
  Socket socket = Connect(io);
  SendAll(socket, "POST /auth/login HTTP/1.1\r\nHost: x\r\nContent-Length: 1000\r\n\r\n");
  const auto started = std::chrono::steady_clock::now();
  Received r;
  while (std::chrono::steady_clock::now() - started < 2 * kRequestBound) {
    boost::system::error_code ec;
    boost::asio::write(socket, boost::asio::buffer(" ", 1), ec);
    if (ec) break;
    r = ReadUntilClosed(socket, 100ms);
    if (!r.bytes.empty() || r.closed) break;
  }
  if (!r.closed) {
    Received rest = ReadUntilClosed(socket, 5s);
    r.bytes += rest.bytes;
    r.closed = rest.closed;
  }
  EXPECT_GE(std::chrono::steady_clock::now() - started, kRequestBound);
  EXPECT_EQ(StatusLine(r.bytes), "HTTP/1.1 408 Request Timeout") << r.bytes;
  EXPECT_EQ(BodyOf(r.bytes), support::ErrorBody("Request timeout"));
}

// An upload's chain decides on its head alone: a caller without a valid
// token is refused before any of the body is read or stored, and the
// connection closes. A signed-in upload larger than what is left of the disk
// allowance is refused as busy, also before its body.
TEST_F(EdgeBoundsTest, UploadsAreRefusedBeforeTheirBodies) {
  models::User user = support::MakeUser("up@example.com");
  struct Case {
    std::string name;
    std::string authorization;
    std::string length;
    std::string status_line;
    std::string error;
  };
  const std::vector<Case> cases = {
      {"no token", "", "104857600", "HTTP/1.1 401 Unauthorized", "Authorization header required"},
      {"a bad token", "Authorization: Bearer not.a.token\r\n", "104857600", "HTTP/1.1 401 Unauthorized",
       "Invalid or expired token"},
      {"past the disk allowance", "Authorization: Bearer " + support::TokenFor(user) + "\r\n",
       std::to_string(kUploadDisk + 1), "HTTP/1.1 503 Service Unavailable", "Server busy, try again later"},
  };
  const std::size_t files_before = FilesIn(TempDir());
  for (const Case& c : cases) {
    boost::asio::io_context io;
    Socket socket = Connect(io);
    SendAll(socket, "POST /upload/image HTTP/1.1\r\nHost: x\r\n" + c.authorization +
                        "Content-Type: multipart/form-data; boundary=b\r\nContent-Length: " + c.length + "\r\n\r\n");
    Received r = ReadUntilClosed(socket, 5s);
    EXPECT_TRUE(r.closed) << c.name;
    EXPECT_EQ(StatusLine(r.bytes), c.status_line) << c.name;
    EXPECT_EQ(BodyOf(r.bytes), support::ErrorBody(c.error)) << c.name;
    EXPECT_EQ(FilesIn(TempDir()), files_before) << c.name;
  }

  // Within the allowance, a signed-in upload is read and stored as usual.
  const std::string body =
      "--b\r\nContent-Disposition: form-data; name=\"file\"; filename=\"dot.png\"\r\nContent-Type: image/png\r\n\r\n"
      "not really a png\r\n--b--\r\n";
  support::HttpResponse stored =
      support::Send("POST", "/upload/image", body,
                    {{"Authorization", "Bearer " + support::TokenFor(user)},
                     {"Content-Type", "multipart/form-data; boundary=b"}});
  EXPECT_EQ(stored.status, 200) << stored.body;
}

// Files and the API description need no database: they are answered while
// every thread that reads the database waits on a table that is locked.
TEST_F(EdgeBoundsTest, FilesAndDocumentsAnswerWhileTheDatabaseHoldsEveryReader) {
  models::User user = support::MakeUser("reader@example.com", "admin");
  std::filesystem::create_directories("uploads");
  { std::ofstream("uploads/edge-bounds.txt") << "hello"; }

  db::Settings settings = config::DatabaseSettingsFromEnv();
  settings.name = support::App().options().database_name.value_or("");
  auto locker = db::Connection::Open(settings);
  ASSERT_TRUE(locker.ok());
  ASSERT_TRUE((*locker)->ExecText("LOCK TABLES events WRITE").ok());

  std::vector<std::thread> waiting;
  for (int i = 0; i < 20; ++i) {
    waiting.emplace_back([&] { support::Get("/events", support::Bearer(support::TokenFor(user))); });
  }
  std::this_thread::sleep_for(300ms);

  for (const std::string target : {"/uploads/edge-bounds.txt", "/swagger/index.html"}) {
    boost::asio::io_context io;
    Socket socket = Connect(io);
    SendAll(socket, "GET " + target + " HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n");
    Received r = ReadUntilClosed(socket, 3s);
    EXPECT_EQ(StatusLine(r.bytes), "HTTP/1.1 200 OK") << target;
  }

  ASSERT_TRUE((*locker)->ExecText("UNLOCK TABLES").ok());
  for (std::thread& t : waiting) t.join();
  std::filesystem::remove("uploads/edge-bounds.txt");
}

}  // namespace
