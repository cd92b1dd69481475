// A drain of the in-process server, as a rolling restart does it: the
// listening socket closes at once, a request already begun (in a handler,
// or with only part of it sent) is answered with Connection: close, an idle
// kept-alive connection is closed, a WebSocket client gets 1001, and the
// drain returns once all of that is done. The drain ends the server, so it
// is the one test of this program.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <future>
#include <optional>
#include <thread>

#include "support/chat_fixtures.h"
#include "support/locked_table.h"
#include "support/server_process.h"
#include "support/test_app.h"
#include "support/ws_client.h"

namespace {

using namespace std::chrono_literals;

// One kept-alive HTTP connection spoken by hand, so the test decides when
// each byte goes.
class RawConnection {
 public:
  explicit RawConnection(unsigned short port) : fd_(::socket(AF_INET, SOCK_STREAM, 0)) {
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(port);
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    connected_ = ::connect(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0;
  }
  ~RawConnection() { ::close(fd_); }

  bool connected() const { return connected_; }
  bool Send(const std::string& bytes) {
    return ::send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(bytes.size());
  }
  // One answer: its head and a body of Content-Length bytes; nullopt when
  // the connection ended or nothing came in time.
  std::optional<std::string> ReadAnswer(std::chrono::milliseconds timeout = 10s) {
    const auto until = std::chrono::steady_clock::now() + timeout;
    while (true) {
      std::size_t head_end = in_.find("\r\n\r\n");
      if (head_end != std::string::npos) {
        std::size_t length = 0;
        std::size_t at = in_.find("Content-Length: ");
        if (at != std::string::npos && at < head_end) length = std::stoul(in_.substr(at + 16));
        if (in_.size() >= head_end + 4 + length) {
          std::string answer = in_.substr(0, head_end + 4 + length);
          in_.erase(0, answer.size());
          return answer;
        }
      }
      if (!ReadSome(until)) return std::nullopt;
    }
  }
  // Whether the server closes the connection (sending nothing more) in time.
  bool ClosedByServer(std::chrono::milliseconds timeout = 10s) {
    const auto until = std::chrono::steady_clock::now() + timeout;
    while (ReadSome(until)) {
    }
    return closed_;
  }

 private:
  bool ReadSome(std::chrono::steady_clock::time_point until) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - std::chrono::steady_clock::now());
    pollfd p{fd_, POLLIN, 0};
    if (left.count() <= 0 || ::poll(&p, 1, static_cast<int>(left.count())) <= 0) return false;
    char buffer[4096];
    ssize_t n = ::recv(fd_, buffer, sizeof buffer, 0);
    if (n <= 0) {
      closed_ = true;
      return false;
    }
    in_.append(buffer, static_cast<std::size_t>(n));
    return true;
  }

  int fd_;
  bool connected_ = false;
  bool closed_ = false;
  std::string in_;
};

bool Has(const std::string& answer, const std::string& text) { return answer.find(text) != std::string::npos; }

TEST(DrainTest, FinishesWhatBeganAndTurnsTheRestAway) {
  const unsigned short port = support::Port();
  auto user = support::MakeUser("drain@example.com");
  auto conversation = support::MakeConversation(user.ID, {user.ID});
  EXPECT_EQ(support::Get("/readyz").status, 200);

  // A WebSocket client in a conversation.
  support::WsClient chat(port, "/ws/chat/" + std::to_string(conversation.ID),
                         support::Bearer(support::TokenFor(user)));
  ASSERT_TRUE(chat.open());

  // A kept-alive connection, idle after its first answer.
  RawConnection idle(port);
  ASSERT_TRUE(idle.Send("GET /healthz HTTP/1.1\r\nHost: x\r\n\r\n"));
  auto first = idle.ReadAnswer();
  ASSERT_TRUE(first);
  EXPECT_FALSE(Has(*first, "Connection: close"));

  // A request whose handler waits on the database.
  support::LockedTable locked("events");
  RawConnection slow(port);
  ASSERT_TRUE(slow.Send("GET /public/events HTTP/1.1\r\nHost: x\r\n\r\n"));
  ASSERT_TRUE(locked.WaitForWaiter());

  // A request of which only part has been sent.
  RawConnection partial(port);
  ASSERT_TRUE(partial.Send("GET /readyz HTTP/1.1\r\nHost: x\r\n"));

  auto drained = std::async(std::launch::async, [] { support::App().Drain(); });

  bool refused = false;
  for (int i = 0; i < 500 && !refused; ++i) {
    refused = support::ConnectionRefused(port);
    if (!refused) std::this_thread::sleep_for(10ms);
  }
  EXPECT_TRUE(refused) << "a new connection is still taken";

  EXPECT_TRUE(idle.ClosedByServer()) << "the idle connection stays open";

  EXPECT_FALSE(chat.Read(10s));
  EXPECT_EQ(chat.close_reason().code, 1001);

  ASSERT_TRUE(partial.Send("\r\n"));
  auto ready = partial.ReadAnswer();
  ASSERT_TRUE(ready) << "the partly sent request is not answered";
  EXPECT_TRUE(Has(*ready, "HTTP/1.1 503")) << *ready;
  EXPECT_TRUE(Has(*ready, R"({"error":"draining"})")) << *ready;
  EXPECT_TRUE(Has(*ready, "Connection: close")) << *ready;
  EXPECT_TRUE(partial.ClosedByServer());

  EXPECT_NE(drained.wait_for(0s), std::future_status::ready) << "the drain ended before the slow request";
  locked.Unlock();
  auto events = slow.ReadAnswer();
  ASSERT_TRUE(events) << "the request in its handler is not answered";
  EXPECT_TRUE(Has(*events, "HTTP/1.1 200")) << *events;
  EXPECT_TRUE(Has(*events, "Connection: close")) << *events;
  EXPECT_TRUE(slow.ClosedByServer());

  EXPECT_EQ(drained.wait_for(10s), std::future_status::ready) << "the drain does not end once all is answered";
}

}  // namespace
