#pragma once
// One HTTP connection: read a request, have it served on the handler pool,
// write the answer, and read the next one while the client keeps the
// connection alive. Exactly one read or write is in flight at a time, so the
// handler thread may send the answer and start the next read itself.
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/thread_pool.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>

#include <memory>
#include <optional>

#include "web/engine.h"

namespace web {

class Session : public std::enable_shared_from_this<Session> {
 public:
  Session(boost::asio::ip::tcp::socket socket, const Engine& engine, boost::asio::thread_pool& handlers);
  void Start();

 private:
  void DoRead();
  void OnRead(boost::beast::error_code ec, std::size_t bytes);
  void Serve(HttpRequest request);
  void DoWrite(Response response, bool keep_alive, bool head);
  void OnWrite(bool close, boost::beast::error_code ec, std::size_t bytes);
  void DoClose();

  // An answer and the serializer that sends it, kept alive together.
  struct Outgoing {
    boost::beast::http::response<boost::beast::http::string_body> message;
    boost::beast::http::response_serializer<boost::beast::http::string_body> serializer{message};
  };

  boost::beast::tcp_stream stream_;
  boost::beast::flat_buffer buffer_;
  std::optional<boost::beast::http::request_parser<boost::beast::http::string_body>> parser_;
  std::shared_ptr<void> pending_;  // keeps the message being written alive
  const Engine& engine_;
  boost::asio::thread_pool& handlers_;
  std::string peer_;
};

}  // namespace web
