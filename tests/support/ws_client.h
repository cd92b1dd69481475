#pragma once
// A real WebSocket client for tests (Beast's stream over TCP), one
// connection per object, every wait bounded by a timeout.
#include <boost/asio/io_context.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/websocket.hpp>

#include <chrono>
#include <memory>
#include <optional>
#include <string>

#include "support/http_client.h"

// Beast answers the server's pings only while a read is in progress, so a
// client that never calls Read() never answers them.

namespace support {

struct WsClientOptions {
  // A small receive buffer makes a client that stops reading fill up fast.
  int receive_buffer = 0;  // 0: the system's default
};

class WsClient {
 public:
  using Options = WsClientOptions;

  // The opening handshake to ws://127.0.0.1:port/target. On a refusal the
  // client is not open and status and body hold the server's answer.
  WsClient(unsigned short port, const std::string& target, const Headers& headers = {}, Options options = {});
  ~WsClient();

  bool open() const { return open_; }
  int status() const { return status_; }          // 101 when open
  const std::string& body() const { return body_; }
  // Why the opening handshake failed, when it did.
  const boost::beast::error_code& handshake_error() const { return handshake_error_; }

  // False when the connection no longer takes data.
  bool Send(const std::string& payload, bool binary = false);
  // A ping frame; the server's pong is taken in by a later Read().
  bool Ping();
  // The next data message; nullopt when the connection ended or nothing came in time.
  std::optional<std::string> Read(std::chrono::milliseconds timeout = std::chrono::seconds(10));
  // Reads (and drops) messages until the connection ends; false if it is
  // still open after the timeout.
  bool WaitForEnd(std::chrono::milliseconds timeout = std::chrono::seconds(10));
  bool ended() const { return ended_; }
  // Why reading ended: the error, and the server's close frame if one came.
  boost::beast::error_code end_error() const { return end_error_; }
  const boost::beast::websocket::close_reason& close_reason() const { return ws_.reason(); }

  // The closing handshake with this code.
  void Close(std::uint16_t code);
  // Drops the TCP connection without a close frame.
  void Drop();

 private:
  bool RunUntil(const bool& done, std::chrono::milliseconds timeout);

  boost::asio::io_context io_;
  boost::beast::websocket::stream<boost::beast::tcp_stream> ws_;
  boost::beast::flat_buffer buffer_;
  bool open_ = false;
  int status_ = 0;
  boost::beast::error_code handshake_error_;
  std::string body_;
  bool reading_ = false;
  bool read_done_ = false;
  boost::beast::error_code read_error_;
  bool ended_ = false;
  boost::beast::error_code end_error_;
};

}  // namespace support
