#pragma once
// The HTTP server: a few I/O threads read requests asynchronously; each
// parsed request runs on a fixed-size handler pool (one for reads, one for
// writes: web/handler_pools.h), where steps and handlers may block on the
// database, and the handler thread sends the answer without waiting: what the
// socket cannot take at once is written from the I/O side.
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/thread_pool.hpp>

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "web/allowance.h"
#include "web/drain.h"
#include "web/edge_limits.h"
#include "web/engine.h"
#include "web/handler_pools.h"

namespace web {

class Server {
 public:
  // Raises the process's soft limit on open files to the hard limit, and
  // holds at most about half of what remains, less a reserve, as open
  // connections (a connection may also have a file open).
  // Requests that may write run on write_handler_threads threads of their
  // own; with none, on the same handler threads as reads.
  // Every connection is held to `limits`.
  Server(const Engine& engine, std::size_t io_threads, std::size_t handler_threads,
         std::size_t write_handler_threads, const EdgeLimits& limits = {});
  ~Server();

  // Binds and listens; the bound port (useful with port 0). Throws on failure.
  std::uint16_t Listen(const std::string& address, std::uint16_t port);
  // Starts the I/O threads and returns.
  void Start();
  // Blocks until Stop().
  void Wait();
  void Stop();

  // Closes the listening socket (new connections are refused from then on)
  // and tells every open connection to finish: requests begun are answered
  // with Connection: close, idle connections close, WebSocket connections
  // close with 1001. Only while serving (after Start(), before Stop()).
  void BeginDrain();
  // Waits until every connection has finished or `deadline` passes; the
  // number of connections left unfinished. Stop() comes after.
  std::size_t WaitDrained(std::chrono::steady_clock::time_point deadline);

  // The most connections held open at once; more are closed as they come.
  std::uint64_t ConnectionCap() const { return connections_.Capacity(); }
  // Connections open now: those still speaking HTTP, and those a route took
  // over (WebSocket connections). A connection being handed over may be
  // missing from both for a moment.
  std::uint64_t OpenHttpConnections() const;
  std::uint64_t OpenTakenOverConnections() const { return taken_over_.InUse(); }
  // Threads for the routes that never touch the database.
  static constexpr std::size_t kNoDatabaseThreads = 2;

 private:
  void Accept();
  void Welcome(boost::asio::ip::tcp::socket socket);
  void TakeWaitingConnections();
  void AcceptLater(const boost::system::error_code& ec);
  void StopAccepting();

  const Engine& engine_;
  web::Drain drain_;  // before the I/O context, whose connections hold tickets
  std::size_t io_thread_count_;
  boost::asio::io_context io_;
  boost::asio::thread_pool handlers_;
  std::optional<boost::asio::thread_pool> write_handlers_;
  boost::asio::thread_pool no_database_handlers_{kNoDatabaseThreads};
  HandlerPools pools_;
  const EdgeLimits limits_;
  boost::asio::ip::tcp::acceptor acceptor_;
  boost::asio::steady_timer accept_retry_;
  Allowance connections_;
  Allowance taken_over_;  // the part of connections_ that routes took over
  // Touched only by the acceptor: whether the last connection was closed for
  // the cap, or the last accept failed; each spell is logged once.
  bool at_cap_ = false;
  bool accept_failing_ = false;
  Allowance body_memory_;
  Allowance upload_disk_;
  std::vector<std::thread> io_threads_;
};

}  // namespace web
