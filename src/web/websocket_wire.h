#pragma once
// The byte stream under a WebSocket session's Beast stream.
//
// The session writes its own frames (messages and pings) to the socket,
// often with one non-blocking send from the thread that offers the frame;
// Beast writes the handshake's answer, pongs and close frames through this
// layer. The two take turns through the session's `WireGate`: a write of
// Beast's that comes while a frame of the session's is on the wire waits
// until that frame is out, and each write of Beast's is sent whole before
// the session may write again, so frames never interleave on the wire.
#include <boost/asio/async_result.hpp>
#include <boost/asio/buffer.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/websocket/teardown.hpp>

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
  // progress has ended. `close_frame`: what Beast writes is a close frame,
  // after which nothing else may be sent.
  virtual void BeginForeignWrite(std::function<void()> start, bool close_frame) = 0;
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
              },
              StartsWithCloseFrame(buffers));
        },
        handler, buffers);
  }

 private:
  // A close frame from a server: FIN and opcode 8, no extension bits.
  template <class ConstBuffers>
  static bool StartsWithCloseFrame(const ConstBuffers& buffers) {
    for (auto it = boost::asio::buffer_sequence_begin(buffers); it != boost::asio::buffer_sequence_end(buffers);
         ++it) {
      boost::asio::const_buffer b(*it);
      if (b.size() == 0) continue;
      return *static_cast<const unsigned char*>(b.data()) == 0x88;
    }
    return false;
  }

  socket_type socket_;
  WireGate* gate_;
};

// Beast's closing handshake ends by tearing the connection down; the session
// hears of it first, so that it stops writing to a socket about to close.
void teardown(boost::beast::role_type role, WebSocketWire& wire, boost::system::error_code& ec);

template <class TeardownHandler>
void async_teardown(boost::beast::role_type role, WebSocketWire& wire, TeardownHandler&& handler) {
  wire.gate().SocketClosing();
  boost::beast::websocket::async_teardown(role, wire.next_layer(), std::forward<TeardownHandler>(handler));
}

}  // namespace web
