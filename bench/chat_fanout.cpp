// Live chat fan-out against a running server: one conversation, many open
// WebSocket connections, one sender at a fixed rate. Each frame's content is
// the sender's clock reading when it sent it, so every receiver times the
// delivery. Also the server's resident memory per idle connection.
//
//   chat_fanout --port 8080 --server-pid PID [--rate 100] [--seconds 10]
//
// Needs the server's database (DB_HOST, DB_PORT, DB_USER, DB_PASSWORD,
// DB_NAME) to add two users and a conversation, and its JWT_SECRET to sign
// their tokens. Prints one line per scenario:
//   chat_fanout receivers=N rate=R seconds=S sent=X expected=Y delivered=Z frames_per_s=F p50_ms=A p99_ms=B
//   chat_idle connections=N rss_before_kib=A rss_after_kib=B kib_per_connection=C
#include <sys/resource.h>

#include <utility>  // before Asio under g++ 12 with Boost 1.74

#include <boost/asio.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/websocket.hpp>

#include <charconv>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "latency.h"
#include "options.h"
#include "config/database.h"
#include "middleware/token.h"
#include "models/records.h"

namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace websocket = beast::websocket;
using tcp = asio::ip::tcp;
using Clock = std::chrono::steady_clock;

constexpr std::size_t kHandshakesAtOnce = 64;

std::int64_t NowNanos() {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(Clock::now().time_since_epoch()).count();
}

// What the receivers saw while measuring.
struct Stats {
  bool measuring = false;
  std::vector<std::int64_t> latencies;
};

// The sender's clock reading in a frame's "content".
std::optional<std::int64_t> SentAt(std::string_view frame) {
  constexpr std::string_view key = R"("content":")";
  auto at = frame.find(key);
  if (at == std::string_view::npos) return std::nullopt;
  const char* first = frame.data() + at + key.size();
  std::int64_t ns = 0;
  auto [end, ec] = std::from_chars(first, frame.data() + frame.size(), ns);
  if (ec != std::errc() || *end != '"') return std::nullopt;
  return ns;
}

class Connection : public std::enable_shared_from_this<Connection> {
 public:
  Connection(asio::io_context& io, Stats& stats) : ws_(io), stats_(stats) {}

  void Open(const tcp::endpoint& server, std::string target, std::string token, std::function<void(bool)> done) {
    done_ = std::move(done);
    ws_.set_option(websocket::stream_base::decorator(
        [token](websocket::request_type& req) { req.set(beast::http::field::authorization, "Bearer " + token); }));
    beast::get_lowest_layer(ws_).async_connect(
        server, [self = shared_from_this(), server, target](beast::error_code ec) {
          if (ec) return self->done_(false);
          self->ws_.async_handshake("127.0.0.1:" + std::to_string(server.port()), target,
                                    [self](beast::error_code ec) {
                                      self->done_(!ec);
                                      if (!ec) self->Read();
                                    });
        });
  }

  void Send(std::string text) {
    outgoing_.push_back(std::move(text));
    if (outgoing_.size() == 1) Write();
  }

  void Close() {
    beast::error_code ec;
    beast::get_lowest_layer(ws_).socket().close(ec);
  }

 private:
  void Read() {
    ws_.async_read(buffer_, [self = shared_from_this()](beast::error_code ec, std::size_t) {
      if (ec) return;
      if (self->stats_.measuring) {
        const auto* data = static_cast<const char*>(self->buffer_.data().data());
        if (auto sent = SentAt(std::string_view(data, self->buffer_.size())))
          self->stats_.latencies.push_back(NowNanos() - *sent);
      }
      self->buffer_.consume(self->buffer_.size());
      self->Read();
    });
  }

  void Write() {
    ws_.async_write(asio::buffer(outgoing_.front()), [self = shared_from_this()](beast::error_code ec, std::size_t) {
      if (ec) return;
      self->outgoing_.pop_front();
      if (!self->outgoing_.empty()) self->Write();
    });
  }

  websocket::stream<beast::tcp_stream> ws_;
  beast::flat_buffer buffer_;
  Stats& stats_;
  std::function<void(bool)> done_;
  std::deque<std::string> outgoing_;
};

struct Setup {
  std::uint64_t conversation = 0;
  std::string sender_token;
  std::string receiver_token;
};

std::optional<Setup> CreateConversation() {
  if (!config::ConnectDB(config::DatabaseSettingsFromEnv(), 1)) return std::nullopt;
  models::Store store = config::Store();
  const std::string suffix = std::to_string(NowNanos());
  models::User sender, receiver;
  sender.Name = "Fan-out sender";
  sender.Email = "fanout.sender." + suffix + "@example.com";
  receiver.Name = "Fan-out receiver";
  receiver.Email = "fanout.receiver." + suffix + "@example.com";
  sender.Password = receiver.Password = "-";
  if (!store.Create(sender).ok() || !store.Create(receiver).ok()) return std::nullopt;
  models::Conversation c;
  c.Type = "group";
  c.Name = "fan-out";
  c.CreatedByID = sender.ID;
  c.IsActive = true;
  if (!store.Create(c).ok()) return std::nullopt;
  for (std::uint64_t user : {sender.ID, receiver.ID}) {
    models::ConversationParticipant p;
    p.ConversationID = c.ID;
    p.UserID = user;
    p.JoinedAt = util::Time::Now().RoundToMillis();
    if (!store.Create(p).ok()) return std::nullopt;
  }
  auto sender_token = middleware::GenerateToken(sender);
  auto receiver_token = middleware::GenerateToken(receiver);
  if (!sender_token.ok() || !receiver_token.ok()) return std::nullopt;
  return Setup{c.ID, *sender_token, *receiver_token};
}

long ResidentKib(long pid) {
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  std::string key;
  long value = 0;
  while (status >> key) {
    if (key == "VmRSS:") {
      status >> value;
      return value;
    }
    status.ignore(4096, '\n');
  }
  return -1;
}

class Bench {
 public:
  Bench(unsigned short port, const Setup& setup)
      : server_(asio::ip::make_address("127.0.0.1"), port),
        target_("/ws/chat/" + std::to_string(setup.conversation)),
        setup_(setup) {}

  // Opens `count` connections of the receiver (a few handshakes at a time);
  // the number that opened.
  std::size_t OpenReceivers(std::size_t count) {
    io_.restart();  // a loop that ran out of work stays stopped until restarted
    std::size_t started = 0, finished = 0, opened = 0;
    std::function<void()> start_next = [&] {
      while (started < count && started - finished < kHandshakesAtOnce) {
        auto c = std::make_shared<Connection>(io_, stats_);
        receivers_.push_back(c);
        ++started;
        c->Open(server_, target_, setup_.receiver_token, [&](bool ok) {
          ++finished;
          opened += ok ? 1 : 0;
          start_next();
        });
      }
    };
    start_next();
    while (finished < count) io_.run_one();
    return opened;
  }

  void CloseReceivers() {
    for (auto& c : receivers_) c->Close();
    receivers_.clear();
    RunFor(std::chrono::milliseconds(500));
  }

  // Sends at `rate` per second for `seconds`, then waits a second for the
  // last deliveries.
  void Measure(long rate, long seconds, long& sent) {
    io_.restart();
    auto sender = std::make_shared<Connection>(io_, stats_);
    bool opened = false, done = false;
    sender->Open(server_, target_, setup_.sender_token, [&](bool ok) { opened = ok, done = true; });
    while (!done) io_.run_one();
    if (!opened) return;
    RunFor(std::chrono::milliseconds(500));  // every connection registered with the hub

    stats_.latencies.clear();
    stats_.latencies.reserve(receivers_.size() * rate * seconds + 16);
    stats_.measuring = true;
    const auto start = Clock::now();
    const auto interval = std::chrono::nanoseconds(1'000'000'000 / rate);
    sent = 0;
    asio::steady_timer tick(io_);
    std::function<void()> schedule = [&] {
      if (sent >= rate * seconds) return;
      tick.expires_at(start + interval * sent);
      tick.async_wait([&](beast::error_code) {
        sender->Send(R"({"type":"message","content":")" + std::to_string(NowNanos()) + R"("})");
        ++sent;
        schedule();
      });
    };
    schedule();
    RunFor(std::chrono::seconds(seconds + 1));
    stats_.measuring = false;
    sender->Close();
  }

  Stats& stats() { return stats_; }

 private:
  void RunFor(Clock::duration d) {
    io_.restart();
    io_.run_for(d);
  }

  asio::io_context io_;
  tcp::endpoint server_;
  std::string target_;
  Setup setup_;
  Stats stats_;
  std::vector<std::shared_ptr<Connection>> receivers_;
};

void RaiseDescriptorLimit() {
  rlimit limit{};
  if (getrlimit(RLIMIT_NOFILE, &limit) == 0 && limit.rlim_cur < limit.rlim_max) {
    limit.rlim_cur = limit.rlim_max;
    setrlimit(RLIMIT_NOFILE, &limit);
  }
}

}  // namespace

int main(int argc, char** argv) {
  auto options = bench::Options::Parse(argc, argv, {{"port", 8080}, {"server-pid", 1}, {"rate", 100}, {"seconds", 10}});
  if (!options) return 2;
  RaiseDescriptorLimit();
  auto setup = CreateConversation();
  if (!setup) {
    std::fprintf(stderr, "chat_fanout: could not create the users and the conversation\n");
    return 1;
  }
  Bench bench(static_cast<unsigned short>(options->Get("port")), *setup);
  const long pid = options->Get("server-pid");

  // Idle connections first, while the server's heap holds nothing else of the chat.
  long before = ResidentKib(pid);
  std::size_t open_total = 0;
  for (std::size_t target : {1000u, 5000u}) {
    open_total += bench.OpenReceivers(target - open_total);
    std::this_thread::sleep_for(std::chrono::seconds(2));
    long after = ResidentKib(pid);
    std::printf("chat_idle connections=%zu rss_before_kib=%ld rss_after_kib=%ld kib_per_connection=%.1f\n",
                open_total, before, after, static_cast<double>(after - before) / static_cast<double>(open_total));
    std::fflush(stdout);
  }
  bench.CloseReceivers();

  const long rate = options->Get("rate"), seconds = options->Get("seconds");
  for (std::size_t receivers : {10u, 100u, 1000u}) {
    std::size_t opened = bench.OpenReceivers(receivers);
    long sent = 0;
    bench.Measure(rate, seconds, sent);
    auto& latencies = bench.stats().latencies;
    const std::size_t delivered = latencies.size();
    std::printf(
        "chat_fanout receivers=%zu rate=%ld seconds=%ld sent=%ld expected=%zu delivered=%zu frames_per_s=%.0f "
        "p50_ms=%.2f p99_ms=%.2f\n",
        opened, rate, seconds, sent, static_cast<std::size_t>(sent) * opened, delivered,
        static_cast<double>(delivered) / static_cast<double>(seconds), bench::PercentileMillis(latencies, 0.5),
        bench::PercentileMillis(latencies, 0.99));
    std::fflush(stdout);
    bench.CloseReceivers();
  }
  return 0;
}
