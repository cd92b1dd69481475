#pragma once
// One HTTP connection: read a request's head, then its body (into memory, up
// to 1 MiB and within the server's allowance for bodies in memory, or into a
// temporary file on routes that ask for it), have the request served on the
// handler pool for its method (web/handler_pools.h), and send the answer,
// which is one of three kinds: an in-memory body, a file streamed from disk,
// or the connection handed over (an upgrade). Then read the next request
// while the client keeps the connection alive.
//
// Threads (see web/threads.h): reading, and every socket completion, runs on
// an I/O thread in the connection's strand. The chain and the first attempt
// to send the answer run on a handler thread; exactly one read or write is in
// flight at a time, so the handler thread may send the answer and start the
// next read itself. What the socket cannot take at once is written from the
// I/O side. A hand-over is posted to the connection's strand.
#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>

#include <memory>
#include <optional>

#include "util/temp_file.h"
#include "web/allowance.h"
#include "web/engine.h"
#include "web/handler_pools.h"

namespace web {

class Session : public std::enable_shared_from_this<Session> {
 public:
  // The session holds `slot` (its place among the server's open
  // connections) for as long as the connection is open.
  Session(boost::asio::ip::tcp::socket socket, const Engine& engine, HandlerPools handlers, Allowance& body_memory,
          Allowance::Share slot);
  void Start();

  // Bodies read into memory, and bodies streamed to disk.
  static constexpr std::uint64_t kBodyLimit = 1024 * 1024;
  static constexpr std::uint64_t kStreamedBodyLimit = 256 * 1024 * 1024;

 private:
  void DoReadHeader();
  void OnHeader(boost::beast::error_code ec, std::size_t bytes);
  void PrepareBody(const std::optional<RouteOptions>& route);
  void DoContinue();
  void DoReadBody();
  void OnBody(boost::beast::error_code ec, std::size_t bytes);
  void Serve(HttpRequest request, std::optional<util::TempFile> body_file, bool close_after);
  void Answer(Response response, HttpRequest request);
  void HandOver(Response response, HttpRequest request);
  template <class Body>
  struct Outgoing;
  template <class Body>
  void Send(std::shared_ptr<Outgoing<Body>> outgoing, bool keep_alive);
  void SendBody(Response response, bool keep_alive, bool head_only);
  void Refuse(int status, std::string text);
  void RefuseRequest(int status, std::string_view error);
  void OnWrite(bool close, boost::beast::error_code ec, std::size_t bytes);
  void DoClose();
  void DoDrain();

  boost::beast::tcp_stream stream_;
  boost::beast::flat_buffer buffer_;
  std::optional<boost::beast::http::request_parser<boost::beast::http::empty_body>> head_;
  std::optional<boost::beast::http::request_parser<boost::beast::http::string_body>> in_memory_;
  std::optional<boost::beast::http::request_parser<boost::beast::http::file_body>> to_file_;
  std::optional<util::TempFile> body_file_;
  Allowance::Share body_share_;  // this body's part of the allowance for bodies in memory
  std::shared_ptr<void> pending_;  // keeps the answer being written alive
  const Engine& engine_;
  HandlerPools handlers_;
  Allowance& body_memory_;
  Allowance::Share slot_;
  std::string peer_;
};

}  // namespace web
