#pragma once
// One WebSocket connection (RFC 6455, Beast's stream): the opening
// handshake, a reader that hands each message to its owner and reads the
// next one only when asked, and a writer that drains a bounded queue of
// frames, sends pings and, once asked, a final close frame. It knows nothing
// of what the messages mean.
//
// Deadlines: reading fails once `read_timeout` passes without a pong from the
// peer (data frames do not count); each frame, ping or close is given
// `write_timeout` to be sent. A deadline that passes closes the connection.
// A message larger than `max_message` is refused with the close code 1009
// ("message too big").
//
// Sending: frames offered while nothing else waits or is on the wire are
// sent at once, by the offering thread, with one non-blocking send; only
// what the socket cannot take at once (and every frame behind it) goes
// through the queue and the writer, which sends what has gathered in one
// write. Each frame reaches the peer whole and in the order it was offered.
//
// Threads: everything else on the socket runs in the connection's strand on
// an I/O thread, callbacks included; they must not block. Offer(),
// ReadNext(), CloseAfterQueued() and Close() may be called from any thread.
#include <boost/asio/steady_timer.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/websocket.hpp>

#include <chrono>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "web/context.h"
#include "web/drain.h"
#include "web/websocket_wire.h"

namespace web {

struct WebSocketLimits {
  std::chrono::milliseconds read_timeout{60'000};  // moved by each pong
  std::chrono::milliseconds ping_period{54'000};
  std::chrono::milliseconds write_timeout{10'000};
  std::size_t send_queue = 256;        // frames waiting for the writer
  std::size_t max_message = 1 << 20;   // bytes of one incoming message
};

// Why reading ended.
struct WebSocketEnd {
  boost::beast::error_code error;
  // The code of the close frame, when the peer began the closing handshake
  // (1005 when its close frame carried no code).
  std::optional<std::uint16_t> peer_close_code;
  std::string text;  // e.g. "websocket: close 1000 (normal)"
};

class WebSocketSession final : public std::enable_shared_from_this<WebSocketSession>, private WireGate {
 public:
  using Frame = std::shared_ptr<const std::string>;
  struct Callbacks {
    // A text or binary message. The next one is read after ReadNext().
    std::function<void(std::string payload)> on_message;
    // Reading has ended for good; called once.
    std::function<void(const WebSocketEnd& end)> on_read_end;
  };

  // `slot` is held for as long as the session lives: the connection's place
  // among the server's open connections (UpgradedConnection::slot).
  WebSocketSession(boost::beast::tcp_stream stream, WebSocketLimits limits, std::shared_ptr<void> slot = {});

  // Answers the opening handshake of `request`; a request that is not a
  // valid one is answered with an error status by the WebSocket layer, and
  // `done` gets the error.
  void Accept(HttpRequest request, std::function<void(boost::beast::error_code)> done);

  // Starts the writer (with its pings) and then the reader.
  void Start(Callbacks callbacks);

  // Reads the next message.
  void ReadNext();
  // Sends text frames or queues them, in order, without waiting; false when
  // the queue filled up first (the frames that fit are taken, the rest not):
  // at most `send_queue` frames wait. Frames offered together that the
  // socket takes at once go out in one send.
  bool Offer(std::span<const Frame> frames);
  // The writer sends what is queued, then a close frame (by default without
  // a code), and closes the connection.
  void CloseAfterQueued(boost::beast::websocket::close_code code = boost::beast::websocket::close_code::none);
  // While the connection is open, the server's drain closes it as above
  // with 1001 ("going away"). Call before Start().
  void JoinDrain(Drain& drain);
  // Closes the connection now; pending reads and writes fail, and reading
  // ends (at once when no read is in progress).
  void Close();

 private:
  // Deadlines are this class's own, and the timed stream's layer would cost
  // a little on every frame sent.
  using Stream = boost::beast::websocket::stream<WebSocketWire>;

  // A frame on its way: a text message, or a ping (no payload).
  struct Outgoing {
    Frame payload;
    bool ping = false;
  };
  // At most this many queued frames go out in one write.
  static constexpr std::size_t kFramesPerWrite = 64;

  void DoRead();
  void OnRead(boost::beast::error_code ec, std::size_t bytes);
  void EndReading(boost::beast::error_code ec);
  void OnControlFrame(boost::beast::websocket::frame_type kind);
  void WatchReadDeadline();

  enum class SendResult { kComplete, kPartial, kBroken };
  SendResult SendAtOnce(std::span<const Frame> frames, std::size_t& sent);
  void SchedulePing();
  void Pump();
  void WriteSending();
  void SendClose();
  void OnSent(boost::beast::error_code ec);
  void BeginSend();
  void WatchWriteDeadline();
  void StopSending();
  void CloseNow();

  // WireGate: Beast's own writes take turns with the frames above.
  void BeginForeignWrite(std::function<void()> start) override;
  void EndForeignWrite(boost::system::error_code ec) override;
  void SocketClosing() override;
  bool WritesCloseFrame() const;

  Stream ws_;
  WebSocketLimits limits_;
  std::shared_ptr<void> slot_;
  Callbacks callbacks_;
  boost::beast::flat_buffer buffer_;
  boost::asio::steady_timer read_deadline_;
  boost::asio::steady_timer write_deadline_;
  boost::asio::steady_timer ping_timer_;

  // ---- State in the strand ----
  //
  // The connection's life. It only moves on: kAccepting -> kOpen -> kClosing
  // -> kClosed, and to kClosed from any of them (`MoveTo` checks this).
  enum class Phase {
    kAccepting,  // the opening handshake, until Start()
    kOpen,       // frames go both ways
    kClosing,    // a close frame is on its way or out; nothing more is sent
    kClosed,     // the socket is closed
  };
  // Who began the closing handshake: the session (CloseAfterQueued), or
  // Beast (answering the peer's close frame, or failing the connection).
  enum class Closer { kNobody, kSession, kBeast };
  enum class Reader {
    kNotStarted,
    kIdle,     // between two reads: a message is with the owner
    kReading,  // a read is in progress
    kEnded,    // reading has ended for good
  };
  void MoveTo(Phase next);

  Phase phase_ = Phase::kAccepting;
  Drain::Ticket drain_ticket_;  // let go once the connection is closed
  Closer closer_ = Closer::kNobody;
  Reader reader_ = Reader::kNotStarted;
  bool ping_due_ = false;  // a ping waits for the wire
  // The write deadline's bookkeeping: the send in progress (ours or Beast's)
  // and whether the one timer already watches.
  struct WriteClock {
    bool sending = false;
    boost::asio::steady_timer::time_point began;
    bool watching = false;
  } clock_;
  std::vector<unsigned char> headers_;  // of the frames in `sending_`, while they are written

  // ---- State shared with Offer() and CloseAfterQueued() on other threads ----
  //
  // Who may write to the socket next. kFree -> kBusy when an offer sends at
  // once and the socket does not take it all; kWriterTurn -> kBusy when the
  // writer or Beast starts a write; kBusy -> kWriterTurn when that write
  // ends (or kBusy stays, handed to a write of Beast's that waited);
  // kWriterTurn -> kFree when the writer finds nothing to send; kFree ->
  // kWriterTurn when anything must go through the writer (a ping, the close,
  // a write of Beast's, frames behind a send at once).
  enum class Wire {
    kWriterTurn,  // the writer sends next (or has not started): offers queue
    kFree,        // nothing queued or on the wire: an offer may send at once
    kBusy,        // a write owns the wire; whoever set kBusy owns `sending_`
  };
  // The socket is closed only after StopSending(), so a send at once never
  // reaches a descriptor that was closed (and perhaps reused).
  std::mutex mutex_;
  Wire wire_ = Wire::kWriterTurn;
  bool send_closed_ = false;  // no frame is taken any more
  // The code of the close frame the writer sends (only the code: a reason
  // text would cost every connection its 123 bytes).
  boost::beast::websocket::close_code close_code_ = boost::beast::websocket::close_code::none;
  std::deque<Outgoing> queue_;
  std::vector<Outgoing> sending_;  // the frames being written
  std::size_t head_sent_ = 0;      // bytes of the first one already sent
  std::function<void()> waiting_foreign_write_;  // Beast's, once the wire is free
};

}  // namespace web
