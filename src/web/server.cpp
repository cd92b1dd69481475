#include "web/server.h"

#include <boost/asio/ip/v6_only.hpp>
#include <boost/asio/strand.hpp>

#include <future>

#include "util/file_limit.h"
#include "util/log.h"
#include "web/session.h"
#include "web/threads.h"

namespace web {

namespace asio = boost::asio;
using tcp = asio::ip::tcp;

namespace {

// Descriptors kept for everything but connections: database connections,
// files being served or received, the process's own.
constexpr std::uint64_t kReservedFiles = 128;
constexpr std::uint64_t kMostConnections = 100000;

std::uint64_t ConnectionCapFor(std::uint64_t file_limit) {
  std::uint64_t usable = file_limit > 2 * kReservedFiles ? file_limit - kReservedFiles : file_limit / 2;
  return std::min(usable / 2, kMostConnections);
}

// After a failed accept (most often: no descriptor left), wait this long
// before the next, rather than retrying at once in a loop.
constexpr auto kAcceptRetry = std::chrono::milliseconds(50);

}  // namespace

Server::Server(const Engine& engine, std::size_t io_threads, std::size_t handler_threads,
               std::size_t write_handler_threads, const EdgeLimits& limits)
    : engine_(engine),
      io_thread_count_(io_threads),
      io_(static_cast<int>(io_threads)),
      handlers_(handler_threads),
      write_handlers_(write_handler_threads > 0 ? std::make_optional<asio::thread_pool>(write_handler_threads)
                                                : std::nullopt),
      pools_{handlers_, write_handlers_ ? *write_handlers_ : handlers_, no_database_handlers_},
      limits_(limits),
      acceptor_(asio::make_strand(io_)),
      accept_retry_(acceptor_.get_executor()),
      connections_(ConnectionCapFor(util::RaiseOpenFileLimit())),
      taken_over_(connections_.Capacity()),
      body_memory_(limits.body_memory),
      upload_disk_(limits.upload_disk) {}

Server::~Server() {
  Stop();
  for (auto& t : io_threads_)
    if (t.joinable()) t.join();
  handlers_.join();
  if (write_handlers_) write_handlers_->join();
  no_database_handlers_.join();
}

std::uint16_t Server::Listen(const std::string& address, std::uint16_t port) {
  tcp::endpoint endpoint(asio::ip::make_address(address), port);
  acceptor_.open(endpoint.protocol());
  acceptor_.set_option(asio::socket_base::reuse_address(true));
  if (endpoint.address().is_v6()) acceptor_.set_option(asio::ip::v6_only(false));
  acceptor_.bind(endpoint);
  acceptor_.listen(asio::socket_base::max_listen_connections);
  Accept();
  return acceptor_.local_endpoint().port();
}

void Server::Accept() {
  acceptor_.async_accept(asio::make_strand(io_), [this](boost::system::error_code ec, tcp::socket socket) {
    if (ec == asio::error::operation_aborted) return;
    if (ec) return AcceptLater(ec);
    accept_failing_ = false;
    Welcome(std::move(socket));
    Accept();
  });
}

// A connection past the cap is closed at once, so its client learns it at
// once instead of waiting on a connection nobody reads; any other gets its
// session.
void Server::Welcome(tcp::socket socket) {
  boost::system::error_code ec;
  Allowance::Share slot = connections_.Take(1);
  if (!slot) {
    if (!at_cap_) {
      util::Log("Connection limit of " + std::to_string(connections_.Capacity()) +
                " reached; closing new connections until some end");
    }
    at_cap_ = true;
    socket.close(ec);
    return;
  }
  at_cap_ = false;
  socket.set_option(tcp::no_delay(true), ec);
  SessionShared shared{engine_, pools_, limits_, body_memory_, upload_disk_, drain_, taken_over_};
  std::make_shared<Session>(std::move(socket), shared, std::move(slot))->Start();
}

// Connections the system has completed but nobody has accepted yet would be
// reset when the listening socket closes, requests in them and all; they are
// taken in and served like the others.
void Server::TakeWaitingConnections() {
  boost::system::error_code ec;
  acceptor_.non_blocking(true, ec);
  if (ec) return;
  for (;;) {
    tcp::socket socket(asio::make_strand(io_));
    acceptor_.accept(socket, ec);
    if (ec) return;
    Welcome(std::move(socket));
  }
}

std::uint64_t Server::OpenHttpConnections() const {
  std::uint64_t open = connections_.InUse(), taken_over = taken_over_.InUse();
  return open > taken_over ? open - taken_over : 0;
}

void Server::AcceptLater(const boost::system::error_code& ec) {
  if (!accept_failing_) util::Log("Accepting a connection failed: " + ec.message() + "; retrying every 50 ms");
  accept_failing_ = true;
  accept_retry_.expires_after(kAcceptRetry);
  accept_retry_.async_wait([this](boost::system::error_code ec) {
    if (!ec) Accept();
  });
}

void Server::Start() {
  for (std::size_t i = 0; i < io_thread_count_; ++i) {
    io_threads_.emplace_back([this] {
      MarkIoThread();
      io_.run();
    });
  }
}

void Server::Wait() {
  for (auto& t : io_threads_)
    if (t.joinable()) t.join();
}

void Server::BeginDrain() {
  StopAccepting();
  drain_.Begin();
}

std::size_t Server::WaitDrained(std::chrono::steady_clock::time_point deadline) {
  return drain_.WaitUntilDone(deadline);
}

// Returns once the listening socket is closed.
void Server::StopAccepting() {
  std::promise<void> closed;
  std::future<void> done = closed.get_future();
  asio::post(acceptor_.get_executor(), [this, &closed] {
    TakeWaitingConnections();
    boost::system::error_code ec;
    acceptor_.close(ec);
    accept_retry_.cancel();
    closed.set_value();
  });
  done.wait();
}

void Server::Stop() {
  asio::post(acceptor_.get_executor(), [this] {
    boost::system::error_code ec;
    acceptor_.close(ec);
    accept_retry_.cancel();
  });
  io_.stop();
}

}  // namespace web
