// What request bodies cost the server in memory, read from the server
// process's own resident memory: the whole server runs in a child process,
// and this process is only its client.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <boost/asio.hpp>

#include <chrono>
#include <cstdio>
#include <string>
#include <thread>
#include <vector>

#include <rapidjson/document.h>

#include "config/database.h"
#include "db/connection.h"
#include "support/answers.h"
#include "support/process_memory.h"
#include "support/test_app.h"

namespace {

constexpr std::size_t kMiB = 1024 * 1024;

// Figures of the server process, in KiB: "VmRSS" (resident now) or "VmHWM"
// (the peak since the last restart).
long StatusKiB(pid_t pid, const std::string& key) { return support::ProcessStatusKiB(key, std::to_string(pid)); }
void ResetPeak(pid_t pid) { support::RestartPeakMemory(std::to_string(pid)); }

// Each test has a server of its own, so that memory one test left free in
// the server cannot hide what the next one costs.
class BodyMemoryTest : public ::testing::Test {
 protected:
  // Forked while this process has no other thread; the child starts the
  // server as the program does, tells its port and serves until killed.
  void SetUp() override {
    int pipe_fds[2];
    ASSERT_EQ(::pipe(pipe_fds), 0);
    child_ = ::fork();
    ASSERT_GE(child_, 0);
    if (child_ == 0) {
      unsigned short port = support::Port();
      if (::write(pipe_fds[1], &port, sizeof port) != sizeof port) ::_exit(4);
      while (true) ::pause();
    }
    ::close(pipe_fds[1]);
    ASSERT_EQ(::read(pipe_fds[0], &port_, sizeof port_), static_cast<ssize_t>(sizeof port_));
    ::close(pipe_fds[0]);
    // The first requests start threads and fill pools; later ones reuse them.
    for (int i = 0; i < 20; ++i) support::Request(port_, "POST", "/auth/register", "{}");
  }
  void TearDown() override {
    if (child_ > 0) {
      ::kill(child_, SIGKILL);
      ::waitpid(child_, nullptr, 0);
    }
  }
  pid_t child_ = -1;
  unsigned short port_ = 0;
};

std::string Repeat(std::string_view open, std::string_view item, std::string_view close, std::size_t size) {
  std::string out(open);
  while (out.size() + item.size() + close.size() <= size) out += item;
  if (out.back() == ',') out.pop_back();
  return out + std::string(close);
}

TEST_F(BodyMemoryTest, ABodyAtTheLimitCostsFewTimesItsSizeWhateverItsShape) {
  struct Case {
    std::string name;
    std::string body;
    std::string answer;
  };
  const std::string missing_all =
      "Key: 'RegisterInput.Name' Error:Field validation for 'Name' failed on the 'required' tag\n"
      "Key: 'RegisterInput.Email' Error:Field validation for 'Email' failed on the 'required' tag\n"
      "Key: 'RegisterInput.Password' Error:Field validation for 'Password' failed on the 'required' tag";
  const std::vector<Case> cases = {
      {"numbers in a top-level array", Repeat("[", "0,", "]", kMiB),
       "json: cannot unmarshal array into value of type RegisterInput"},
      {"an unknown member of numbers and objects", Repeat(R"({"x":[)", "0,{},", "]}", kMiB), missing_all},
      {"arrays nested as deep as the body goes", std::string(kMiB / 2, '[') + std::string(kMiB / 2, ']'),
       "exceeded max depth"},
      {"one long text", R"({"email":"no address","password":"secret1","name":")" + std::string(kMiB - 64, 'n') + "\"}",
       "Key: 'RegisterInput.Email' Error:Field validation for 'Email' failed on the 'email' tag"},
  };
  for (const Case& c : cases) {
    ASSERT_LE(c.body.size(), kMiB) << c.name;
    ResetPeak(child_);
    const long before = StatusKiB(child_, "VmRSS");
    const auto started = std::chrono::steady_clock::now();
    support::HttpResponse res = support::Request(port_, "POST", "/auth/register", c.body);
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
    const long growth = StatusKiB(child_, "VmHWM") - before;
    std::printf("%s (%zu bytes): resident memory grew by %ld KiB at its peak, answered in %.3f s\n", c.name.c_str(),
                c.body.size(), growth, seconds);
    EXPECT_EQ(res.status, 400) << c.name;
    EXPECT_EQ(res.body, support::ErrorBody(c.answer)) << c.name;
    if (support::kMemoryFiguresHold) EXPECT_LT(growth, 8 * 1024) << c.name;
  }
}

// Connections that send a body of the largest size but for one byte hold no
// more than the server's allowance for bodies in memory (32 MiB) between
// them: each is charged the bytes it holds, and those that find no room left
// are answered 503 at once. (That no room is taken by what was only
// announced is shown by the edge bounds tests.)
TEST_F(BodyMemoryTest, StalledBodiesHoldABoundedAmount) {
  constexpr std::size_t kConnections = 80;
  constexpr std::size_t kAdmitted = 32;
  const std::string head = "POST /auth/register HTTP/1.1\r\nHost: x\r\nContent-Length: " + std::to_string(kMiB) + "\r\n\r\n";
  const std::string almost(kMiB - 1, ' ');
  boost::asio::io_context io;
  const long before = StatusKiB(child_, "VmRSS");
  std::vector<boost::asio::ip::tcp::socket> stalled;
  for (std::size_t i = 0; i < kConnections; ++i) {
    stalled.emplace_back(io).connect({boost::asio::ip::make_address("127.0.0.1"), port_});
    boost::system::error_code ec;  // a refused connection may be closed before all of it is sent
    boost::asio::write(stalled.back(), boost::asio::buffer(head + almost), ec);
  }
  // The server reads the bodies at its own pace (slowly in a sanitizer
  // build): the refusals are collected as they come, for up to 20 s.
  std::size_t refused = 0;
  std::vector<bool> answered(kConnections, false);
  const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (refused < kConnections - kAdmitted && std::chrono::steady_clock::now() < give_up) {
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    for (std::size_t i = 0; i < kConnections; ++i) {
      if (answered[i] || stalled[i].available() == 0) continue;
      std::this_thread::sleep_for(std::chrono::milliseconds(20));  // the whole answer
      std::string answer(stalled[i].available(), '\0');
      boost::asio::read(stalled[i], boost::asio::buffer(answer));
      EXPECT_EQ(answer.rfind("HTTP/1.1 503 ", 0), 0u) << answer;
      EXPECT_TRUE(answer.ends_with(support::ErrorBody("Server busy, try again later"))) << answer;
      answered[i] = true;
      ++refused;
    }
  }
  const long held = StatusKiB(child_, "VmRSS") - before;
  std::printf("%zu stalled bodies of 1 MiB: resident memory grew by %ld KiB\n", kConnections, held);
  EXPECT_GE(refused, kConnections - kAdmitted);
  if (support::kMemoryFiguresHold) EXPECT_LT(held, 48 * 1024);

  // Once they are gone, their share of the allowance is free again, as soon
  // as the server has seen them close (which takes longer in a sanitizer build).
  stalled.clear();
  support::HttpResponse after;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  do {
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    after = support::Request(port_, "POST", "/auth/register", "{\"name\":1}");
  } while (after.status == 503 && std::chrono::steady_clock::now() < deadline);
  EXPECT_EQ(after.status, 400) << after.body;
  EXPECT_EQ(after.body, support::ErrorBody("json: cannot unmarshal number 1 into field RegisterInput.name of type string"));
}

// The chat answers that grow with what participants stored: twenty
// messages of a mebibyte of "<" each (written six times larger in JSON), in
// the history and in the conversation list, about 120 MiB per answer. The
// server writes each out as its rows are read, so its memory does not grow
// with the answer, and stays where it was afterwards.
TEST_F(BodyMemoryTest, LongChatAnswersAreWrittenInBoundedMemory) {
  support::Request(port_, "POST", "/auth/register", R"({"name":"Ann","email":"ann@x.io","password":"secret12"})");
  rapidjson::Document signed_in;
  signed_in.Parse(
      support::Request(port_, "POST", "/auth/login", R"({"email":"ann@x.io","password":"secret12"})").body.c_str());
  ASSERT_TRUE(signed_in.IsObject() && signed_in.HasMember("token")) << "sign-in failed";
  const std::string token = signed_in["token"].GetString();
  const std::uint64_t user_id = signed_in["user"]["id"].GetUint64();
  rapidjson::Document conversation;
  conversation.Parse(
      support::Request(port_, "POST", "/api/chat/conversations", "{}", {{"Authorization", "Bearer " + token}})
          .body.c_str());
  ASSERT_TRUE(conversation.IsObject() && conversation.HasMember("id"));
  const std::string conversation_id = std::to_string(conversation["id"].GetUint64());

  db::Settings settings = config::DatabaseSettingsFromEnv();
  settings.name = std::getenv("TEST_DB_NAME");
  auto database = db::Connection::Open(settings);
  ASSERT_TRUE(database.ok());
  for (int i = 0; i < 20; ++i) {
    ASSERT_TRUE((*database)
                    ->ExecText("INSERT INTO messages (created_at, updated_at, conversation_id, sender_id, content, "
                               "is_deleted, expires_at) VALUES (NOW(3), NOW(3), " +
                               conversation_id + ", " + std::to_string(user_id) +
                               ", REPEAT('<', 1048576), false, NOW(3) + INTERVAL 1 DAY)")
                    .ok());
  }

  const long before = StatusKiB(child_, "VmRSS");
  for (const std::string target :
       {"/api/chat/conversations/" + conversation_id + "/messages?limit=-1", std::string("/api/chat/conversations")}) {
    ResetPeak(child_);
    // Read and dropped as it comes, so that this client holds none of it.
    boost::asio::io_context io;
    boost::asio::ip::tcp::socket socket(io);
    socket.connect({boost::asio::ip::make_address("127.0.0.1"), port_});
    boost::asio::write(socket, boost::asio::buffer("GET " + target + " HTTP/1.1\r\nHost: x\r\nAuthorization: Bearer " +
                                                   token + "\r\nConnection: close\r\n\r\n"));
    std::string head, tail;
    std::size_t received = 0;
    std::vector<char> buf(1 << 16);
    boost::system::error_code ec;
    while (true) {
      std::size_t n = socket.read_some(boost::asio::buffer(buf), ec);
      if (ec) break;
      if (head.size() < 256) head.append(buf.data(), std::min<std::size_t>(n, 256));
      tail = (tail + std::string(buf.data(), n)).substr(tail.size() + n > 64 ? tail.size() + n - 64 : 0);
      received += n;
    }
    const long growth = StatusKiB(child_, "VmHWM") - before;
    std::printf("%s: %zu bytes answered; resident memory grew by %ld KiB at its peak\n", target.c_str(), received,
                growth);
    EXPECT_EQ(head.rfind("HTTP/1.1 200 OK\r\n", 0), 0u) << head;
    EXPECT_GT(received, 120u * 1024 * 1024) << target;
    EXPECT_TRUE(tail.ends_with("]\r\n0\r\n\r\n")) << tail;
    if (support::kMemoryFiguresHold) EXPECT_LT(growth, 48 * 1024) << target;
  }
  const long after = StatusKiB(child_, "VmRSS") - before;
  std::printf("resident memory after both answers: %ld KiB above what it was before them\n", after);
  if (support::kMemoryFiguresHold) EXPECT_LT(after, 48 * 1024);
}

}  // namespace
