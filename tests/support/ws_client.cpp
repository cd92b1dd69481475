/*
 * Drives one WebSocket connection from the test's own thread: asynchronous operations advance only
 * while the constructor or RunUntil() runs io_. Read() starts a read and lets RunUntil() wait for
 * its flag, and WaitForEnd() repeats Read() until ended_ is set. Once ended_ is set, by a read
 * error, Close() or Drop(), Read() returns nothing at once.
 */
#include "support/ws_client.h"

namespace support {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace websocket = beast::websocket;
using tcp = asio::ip::tcp;

WsClient::WsClient(unsigned short port, const std::string& target, const Headers& headers, Options options)
    : ws_(io_) {
  auto& socket = beast::get_lowest_layer(ws_).socket();
  // Opened by hand so that the receive buffer is set before connecting, when TCP settles its
  // window scaling.
  socket.open(tcp::v4());
  if (options.receive_buffer > 0) socket.set_option(asio::socket_base::receive_buffer_size(options.receive_buffer));
  beast::get_lowest_layer(ws_).expires_after(std::chrono::seconds(10));
  beast::get_lowest_layer(ws_).connect(tcp::endpoint(asio::ip::make_address("127.0.0.1"), port));
  ws_.set_option(websocket::stream_base::decorator([headers](websocket::request_type& req) {
    for (const auto& [name, value] : headers) req.insert(name, value);
  }));
  websocket::response_type response;
  beast::error_code ec;
  // The asynchronous form keeps the server's answer when it declines the
  // upgrade; the blocking one drops it.
  ws_.async_handshake(response, "127.0.0.1:" + std::to_string(port), target,
                      [&ec](beast::error_code result) { ec = result; });
  // Returns after the handshake handler has run, so the locals it writes to are still alive;
  // restart() then readies the stopped context for further use.
  io_.run();
  io_.restart();
  // Without this the ten-second deadline would also cut off later reads, which have timeouts of
  // their own.
  beast::get_lowest_layer(ws_).expires_never();
  status_ = static_cast<int>(response.result_int());
  body_ = response.body();
  handshake_error_ = ec;
  open_ = !ec;
}

WsClient::~WsClient() {
  beast::error_code ec;
  beast::get_lowest_layer(ws_).socket().close(ec);
}

bool WsClient::Send(const std::string& payload, bool binary) {
  ws_.binary(binary);
  beast::error_code ec;
  ws_.write(asio::buffer(payload), ec);
  return !ec;
}

bool WsClient::Ping() {
  beast::error_code ec;
  ws_.ping({}, ec);
  return !ec;
}

bool WsClient::RunUntil(const bool& done, std::chrono::milliseconds timeout) {
  auto deadline = std::chrono::steady_clock::now() + timeout;
  io_.restart();
  while (!done) {
    auto left = deadline - std::chrono::steady_clock::now();
    if (left <= std::chrono::steady_clock::duration::zero()) return false;
    // Zero handlers means that time ran out or that the context had no work; in the latter case it
    // is stopped and must be restarted.
    if (io_.run_one_for(left) == 0 && io_.stopped()) io_.restart();
  }
  return true;
}

std::optional<std::string> WsClient::Read(std::chrono::milliseconds timeout) {
  if (ended_) return std::nullopt;
  // A read that timed out is still pending on buffer_. The next call waits for that same read,
  // since Beast allows only one at a time, and so no message is lost.
  if (!reading_) {
    reading_ = true;
    read_done_ = false;
    ws_.async_read(buffer_, [this](beast::error_code ec, std::size_t) {
      read_error_ = ec;
      read_done_ = true;
    });
  }
  if (!RunUntil(read_done_, timeout)) return std::nullopt;
  reading_ = false;
  if (read_error_) {
    ended_ = true;
    end_error_ = read_error_;
    return std::nullopt;
  }
  std::string message = beast::buffers_to_string(buffer_.data());
  // async_read() appends, so leftovers would show up in front of the next message.
  buffer_.consume(buffer_.size());
  return message;
}

bool WsClient::WaitForEnd(std::chrono::milliseconds timeout) {
  auto deadline = std::chrono::steady_clock::now() + timeout;
  while (!ended_) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    // The rest is cut to whole milliseconds, so less than one counts as none.
    if (left.count() <= 0) return false;
    Read(left);
  }
  return true;
}

void WsClient::Close(std::uint16_t code) {
  beast::error_code ec;
  ws_.close(websocket::close_reason(static_cast<websocket::close_code>(code)), ec);
  ended_ = true;
}

void WsClient::Drop() {
  beast::error_code ec;
  beast::get_lowest_layer(ws_).socket().close(ec);
  ended_ = true;
}

}  // namespace support
