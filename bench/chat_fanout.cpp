// Live chat fan-out against a running server: one conversation, many open
// WebSocket connections, one sender at a fixed rate. Each frame's content is
// the sender's clock reading when it sent it, so every receiver times the
// delivery. Also the server's resident memory per idle connection.
//
//   chat_fanout --port 8080 --server-pid PID [--rate 100] [--seconds 10] [--receivers N]
//
// With --receivers, only the fan-out to N receivers is measured (no idle
// connections, no other fan-outs), e.g. to profile the server during it.
//
// Needs the server's database (DB_HOST, DB_PORT, DB_USER, DB_PASSWORD,
// DB_NAME) to add two users and a conversation, and its JWT_SECRET to sign
// their tokens. Prints one line per scenario:
//   chat_fanout receivers=N rate=R seconds=S sent=X expected=Y delivered=Z frames_per_s=F p50_ms=A p99_ms=B ended=E sender_ended=0|1
//   chat_idle connections=N rss_before_kib=A rss_after_kib=B kib_per_connection=C
#include <sys/resource.h>

#include <utility>  // before Asio under g++ 12 with Boost 1.74

#include <boost/asio.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/websocket.hpp>

#include <charconv>
#include <chrono>
#include <cstdlib>
#include <cstring>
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
  std::size_t ended = 0;  // connections the server ended while measuring
  bool sender_ended = false;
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
  // A receiver times each frame it reads; the sender does not.
  Connection(asio::io_context& io, Stats& stats, bool timed) : ws_(io), stats_(stats), timed_(timed) {}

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
                                      if (ec) return;
                                      if (!self->timed_) return self->Read();
                                      // The server sends nothing between the handshake's answer and the
                                      // first message, so no frame is left in the stream's buffer.
                                      self->socket_.emplace(beast::get_lowest_layer(self->ws_).release_socket());
                                      self->ReadFrames();
                                    });
        });
  }

  void Send(std::string text) {
    outgoing_.push_back(std::move(text));
    if (outgoing_.size() == 1) Write();
  }

  void Close() {
    beast::error_code ec;
    if (socket_) socket_->close(ec);
    else beast::get_lowest_layer(ws_).socket().close(ec);
  }

 private:
  // The sender reads its own frames back.
  void Read() {
    ws_.async_read(buffer_, [self = shared_from_this()](beast::error_code ec, std::size_t) {
      if (ec) {
        if (self->stats_.measuring) self->stats_.sender_ended = true;
        return;
      }
      self->buffer_.consume(self->buffer_.size());
      self->Read();
    });
  }

  // A receiver reads the server's frames straight from the socket: a
  // thousand receivers share one client thread, which would otherwise spend
  // more time in the WebSocket layer than the server spends sending. Frames
  // from a server are never masked; a ping is answered with a pong.
  void ReadFrames() {
    if (end_ == in_.size()) in_.resize(in_.size() * 2);
    socket_->async_read_some(asio::buffer(in_.data() + end_, in_.size() - end_),
                             [self = shared_from_this()](beast::error_code ec, std::size_t n) {
                               if (ec) {
                                 if (self->stats_.measuring) ++self->stats_.ended;
                                 return;
                               }
                               self->end_ += n;
                               self->TakeFrames();
                               self->ReadFrames();
                             });
  }

  void TakeFrames() {
    std::size_t at = 0;
    while (end_ - at >= 2) {
      const auto* p = reinterpret_cast<const unsigned char*>(in_.data() + at);
      const unsigned opcode = p[0] & 0x0f;
      std::size_t header = 2, length = p[1] & 0x7f;
      if (length == 126) header = 4;
      if (length == 127) header = 10;
      if (end_ - at < header) break;
      if (length >= 126) {
        length = 0;
        for (std::size_t i = 2; i < header; ++i) length = (length << 8) | p[i];
      }
      if (end_ - at < header + length) break;
      std::string_view payload(in_.data() + at + header, length);
      if (opcode == 0x1 && stats_.measuring) {
        if (auto sent = SentAt(payload)) stats_.latencies.push_back(NowNanos() - *sent);
      } else if (opcode == 0x9 && length <= 125) {
        std::string pong{'\x8a', static_cast<char>(0x80 | length), 0, 0, 0, 0};  // masked with a zero key
        pong.append(payload);
        beast::error_code ignored;
        asio::write(*socket_, asio::buffer(pong), ignored);
      }
      at += header + length;
    }
    std::memmove(in_.data(), in_.data() + at, end_ - at);  // the buffer keeps its size
    end_ -= at;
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
  std::optional<tcp::socket> socket_;  // a receiver's, once the handshake is done
  std::vector<char> in_ = std::vector<char>(4096);
  std::size_t end_ = 0;  // bytes of in_ read and not yet taken
  Stats& stats_;
  bool timed_;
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
        auto c = std::make_shared<Connection>(io_, stats_, true);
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
    auto sender = std::make_shared<Connection>(io_, stats_, false);
    bool opened = false, done = false;
    sender->Open(server_, target_, setup_.sender_token, [&](bool ok) { opened = ok, done = true; });
    while (!done) io_.run_one();
    if (!opened) return;
    RunFor(std::chrono::milliseconds(500));  // every connection registered with the hub

    stats_.latencies.clear();
    stats_.ended = 0;
    stats_.sender_ended = false;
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
  auto options = bench::Options::Parse(argc, argv, {{"port", 8080}, {"server-pid", 1}, {"rate", 100}, {"seconds", 10}, {"receivers", 0}});
  if (!options) return 2;
  RaiseDescriptorLimit();
  // The server's secret, as the server reads it at its start.
  const char* secret = std::getenv("JWT_SECRET");
  middleware::SetTokenSecret(secret ? secret : "");
  auto setup = CreateConversation();
  if (!setup) {
    std::fprintf(stderr, "chat_fanout: could not create the users and the conversation\n");
    return 1;
  }
  Bench bench(static_cast<unsigned short>(options->Get("port")), *setup);
  const long pid = options->Get("server-pid");

  const auto only = static_cast<std::size_t>(options->Get("receivers"));
  // Idle connections first, while the server's heap holds nothing else of the chat.
  long before = ResidentKib(pid);
  std::size_t open_total = 0;
  for (std::size_t target : {1000u, 5000u}) {
    if (only != 0) break;
    open_total += bench.OpenReceivers(target - open_total);
    std::this_thread::sleep_for(std::chrono::seconds(2));
    long after = ResidentKib(pid);
    std::printf("chat_idle connections=%zu rss_before_kib=%ld rss_after_kib=%ld kib_per_connection=%.1f\n",
                open_total, before, after, static_cast<double>(after - before) / static_cast<double>(open_total));
    std::fflush(stdout);
  }
  bench.CloseReceivers();

  const long rate = options->Get("rate"), seconds = options->Get("seconds");
  const std::vector<std::size_t> fanouts = only != 0 ? std::vector<std::size_t>{only} : std::vector<std::size_t>{10, 100, 1000};
  for (std::size_t receivers : fanouts) {
    std::size_t opened = bench.OpenReceivers(receivers);
    long sent = 0;
    bench.Measure(rate, seconds, sent);
    auto& latencies = bench.stats().latencies;
    const std::size_t delivered = latencies.size();
    std::printf(
        "chat_fanout receivers=%zu rate=%ld seconds=%ld sent=%ld expected=%zu delivered=%zu frames_per_s=%.0f "
        "p50_ms=%.2f p99_ms=%.2f ended=%zu sender_ended=%d\n",
        opened, rate, seconds, sent, static_cast<std::size_t>(sent) * opened, delivered,
        static_cast<double>(delivered) / static_cast<double>(seconds), bench::PercentileMillis(latencies, 0.5),
        bench::PercentileMillis(latencies, 0.99), bench.stats().ended, bench.stats().sender_ended ? 1 : 0);
    std::fflush(stdout);
    bench.CloseReceivers();
  }
  return 0;
}
