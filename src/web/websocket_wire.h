#pragma once
// The byte stream under a WebSocket session's Beast stream.
//
// The session writes its own frames (messages and pings) to the socket,
// often with one non-blocking send from the thread that offers the frame;
// Beast writes the handshake's answer, pongs and close frames through this
// layer, which asks the session's `WireGate` for each write's turn (the rule
// is the session's: see WebSocketSession::BeginForeignWrite).
#include <boost/asio/async_result.hpp>
#include <boost/asio/compose.hpp>
#include <boost/asio/buffer.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/websocket/teardown.hpp>

#include <array>
#include <cstddef>
#include <functional>
#include <memory>
#include <utility>

namespace web {

// What the wire needs of the session above it. Called in the connection's
// strand.
class WireGate {
 public:
  // Beast wants to write: `start` runs now, or once the session's write in
  // progress has ended.
  virtual void BeginForeignWrite(std::function<void()> start) = 0;
  // Beast's write has ended; `start` of the next one may be called now.
  virtual void EndForeignWrite(boost::system::error_code ec) = 0;
  // Beast is about to shut the socket down and close it.
  virtual void SocketClosing() = 0;

 protected:
  ~WireGate() = default;
};

class WebSocketWire {
 public:
  using socket_type = boost::asio::ip::tcp::socket;
  using executor_type = socket_type::executor_type;
  using next_layer_type = socket_type;

  WebSocketWire(socket_type socket, WireGate& gate) : socket_(std::move(socket)), gate_(&gate) {}

  executor_type get_executor() { return socket_.get_executor(); }
  socket_type& next_layer() { return socket_; }
  const socket_type& next_layer() const { return socket_; }
  WireGate& gate() { return *gate_; }

  template <class MutableBuffers, class Handler>
  auto async_read_some(const MutableBuffers& buffers, Handler&& handler) {
    return socket_.async_read_some(buffers, std::forward<Handler>(handler));
  }

  // Writes all of `buffers` before completing, so that no frame of the
  // session's lands in the middle of one of Beast's.
  template <class ConstBuffers, class Handler>
  auto async_write_some(const ConstBuffers& buffers, Handler&& handler) {
    using Signature = void(boost::system::error_code, std::size_t);
    return boost::asio::async_initiate<Handler, Signature>(
        [this](auto handler, const ConstBuffers& buffers) {
          auto held = std::make_shared<decltype(handler)>(std::move(handler));
          gate_->BeginForeignWrite(
              [this, held, buffers] {
                boost::asio::async_write(socket_, buffers,
                                         [this, held](boost::system::error_code ec, std::size_t written) {
                                           gate_->EndForeignWrite(ec);
                                           (*held)(ec, written);
                                         });
              });
        },
        handler, buffers);
  }

 private:
  socket_type socket_;
  WireGate* gate_;
};

// Beast's closing handshake ends by tearing the connection down; the session
// hears of it first, so that it stops writing to a socket about to close.
void teardown(boost::beast::role_type role, WebSocketWire& wire, boost::system::error_code& ec);

// After the close frame: no more sending, then what the peer still sends is
// read and dropped until it closes its end, and only then is the socket
// closed. Closing while the peer's bytes wait unread would make the close a
// reset, which throws away whatever is still on its way to the peer, the
// close frame included (Beast's own teardown reads only once before it
// closes). The session's write deadline bounds the wait for a peer that
// never closes.
template <class TeardownHandler>
auto async_teardown(boost::beast::role_type, WebSocketWire& wire, TeardownHandler&& handler) {
  wire.gate().SocketClosing();
  auto& socket = wire.next_layer();
  return boost::asio::async_compose<TeardownHandler, void(boost::system::error_code)>(
      [&socket, dropped = std::make_unique<std::array<char, 2048>>(), started = false](
          auto& self, boost::system::error_code ec = {}, std::size_t = 0) mutable {
        if (!started) {
          started = true;
          socket.shutdown(boost::asio::socket_base::shutdown_send, ec);
        }
        if (!ec) return socket.async_read_some(boost::asio::buffer(*dropped), std::move(self));
        if (ec == boost::asio::error::eof) ec = {};
        boost::system::error_code ignored;
        socket.close(ignored);
        self.complete(ec);
      },
      handler, socket);
}

}  // namespace web
