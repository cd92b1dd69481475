#pragma once
// One HTTP connection: read a request's head, then its body (into memory, up
// to 1 MiB and charged to the server's allowance for bodies in memory by the
// bytes it holds, or into a temporary file on routes that ask for it, once
// the route's chain has admitted the caller and the disk allowance has room),
// have the request served on the handler pool for its route and method
// (web/handler_pools.h), and send the answer, which is one of four kinds: an
// in-memory body, a file streamed from disk, a body made in parts while the
// client takes it, or the connection handed over (an upgrade). Then read the
// next request while the client keeps the connection alive.
//
// Every wait on the client is bounded (web/edge_limits.h): the head, the
// body's progress and the whole request, an idle kept-alive connection, and
// an answer the client takes nothing of. A watchdog timer looks at the one
// deadline of the connection now and then, rather than a timer being set and
// cancelled for every read and write: a request that runs out of time is
// answered 408 and the connection closed; an idle connection is just closed.
//
// Threads (see web/threads.h): reading, and every socket completion, runs on
// an I/O thread in the connection's strand. The chain and the first attempt
// to send the answer run on a handler thread; exactly one read or write is in
// flight at a time, so the handler thread may send the answer and start the
// next read itself. What the socket cannot take at once is written from the
// I/O side. A hand-over is posted to the connection's strand.
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>

#include <atomic>
#include <chrono>
#include <memory>
#include <optional>

#include "util/temp_file.h"
#include "web/allowance.h"
#include "web/counted_body.h"
#include "web/drain.h"
#include "web/edge_limits.h"
#include "web/engine.h"
#include "web/handler_pools.h"

namespace web {

// What all connections of a server share.
struct SessionShared {
  const Engine& engine;
  HandlerPools handlers;
  const EdgeLimits& limits;
  Allowance& body_memory;  // bodies held in memory
  Allowance& upload_disk;  // bodies streamed to disk
  Drain& drain;
  Allowance& taken_over;   // connections handed over to a route (counted, never refused)
};

class Session : public std::enable_shared_from_this<Session> {
 public:
  // The session holds `slot` (its place among the server's open
  // connections) for as long as the connection is open.
  Session(boost::asio::ip::tcp::socket socket, SessionShared shared, Allowance::Share slot);
  void Start();

  // Bodies read into memory, and bodies streamed to disk.
  static constexpr std::uint64_t kBodyLimit = 1024 * 1024;
  static constexpr std::uint64_t kStreamedBodyLimit = 256 * 1024 * 1024;

 private:
  using Clock = std::chrono::steady_clock;

  void DoReadHeader();
  void OnReadable(boost::beast::error_code ec);
  void ReadHead();
  void OnHeader(boost::beast::error_code ec, std::size_t bytes);
  void Admit(bool has_body);
  void PrepareBody();
  void ReadBodyOrContinue(bool expects_continue);
  void DoContinue();
  void DoReadBody();
  void OnBodyPiece(boost::beast::error_code ec, std::size_t bytes);
  void OnBody(boost::beast::error_code ec);
  void Serve(HttpRequest request, std::optional<util::TempFile> body_file, bool close_after);
  boost::asio::thread_pool& PoolFor(const HttpRequest& request) const;
  void Answer(Response response, HttpRequest request, boost::asio::thread_pool& pool);
  void HandOver(Response response, HttpRequest request);
  template <class Body>
  struct Outgoing;
  template <class Body>
  void Send(std::shared_ptr<Outgoing<Body>> outgoing, bool keep_alive);
  template <class Body>
  void DoWrite(std::shared_ptr<Outgoing<Body>> outgoing, bool keep_alive);
  void SendBody(Response response, bool keep_alive, bool head_only);
  struct Streaming;
  void StartStream(Response response, bool keep_alive, boost::asio::thread_pool& pool);
  void ProducePart(std::shared_ptr<Streaming> stream);
  void SendPart(std::shared_ptr<Streaming> stream);
  void DoWritePart(std::shared_ptr<Streaming> stream);
  void OnPartSent(std::shared_ptr<Streaming> stream);
  void Refuse(int status, std::string text);
  void RefuseRequest(int status, std::string_view error);
  void OnWrite(bool close, boost::beast::error_code ec, std::size_t bytes);
  void DoClose();
  void DoDrain();
  // The server drains: an idle connection closes; one with a request begun
  // answers it (with Connection: close) and then closes.
  void OnServerDrain();
  bool NothingToRead();
  void CloseIfIdleWhileDraining();

  // The watchdog: `deadline_` is when the wait in progress runs out (none
  // while a handler has the request).
  void Expect(Clock::duration within);
  void ExpectBodyProgress();
  void ExpectNothing() { deadline_.store(0); }
  void Watch(Clock::time_point at);
  void OnWatch();
  // Whether the operation that ended with `ec` was stopped by the watchdog.
  bool TimedOut(const boost::beast::error_code& ec);

  boost::beast::tcp_stream stream_;
  boost::beast::flat_buffer buffer_;
  std::optional<boost::beast::http::request_parser<boost::beast::http::empty_body>> head_;
  std::optional<boost::beast::http::request_parser<CountedBody>> in_memory_;
  std::optional<boost::beast::http::request_parser<boost::beast::http::file_body>> to_file_;
  std::optional<util::TempFile> body_file_;
  std::optional<RouteOptions> route_;     // the route of the request being read, when one matches
  Allowance::Growing body_charge_;        // this body's part of the allowance for bodies in memory
  Allowance::Share disk_share_;           // this body's part of the allowance for bodies on disk
  SessionShared shared_;
  Allowance::Share slot_;
  std::string peer_;

  boost::asio::steady_timer watchdog_;
  std::atomic<Clock::rep> deadline_{0};  // Clock ticks; 0: no wait in progress
  std::atomic<bool> timed_out_{false};
  std::atomic<bool> closing_{false};
  // Waiting for the first byte of a request, with nothing of one buffered.
  std::atomic<bool> idle_{false};
  Drain::Ticket drain_ticket_;  // held until the connection closes or is handed over
  bool first_request_ = true;
  Clock::time_point request_started_;
};

}  // namespace web
