#include "web/websocket_session.h"

#include <sys/socket.h>
#include <sys/uio.h>

#include <boost/asio/post.hpp>
#include <boost/asio/write.hpp>

#include <algorithm>
#include <cassert>
#include <cerrno>

namespace web {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace websocket = beast::websocket;

namespace {

// Above this, the read buffer is given back after a message, so that a
// connection that once received a large message costs little while idle.
constexpr std::size_t kKeptReadBuffer = 4096;

std::string CloseCodeName(std::uint16_t code) {
  switch (code) {
    case 1000: return "normal";
    case 1001: return "going away";
    case 1002: return "protocol error";
    case 1003: return "unsupported data";
    case 1005: return "no status";
    case 1006: return "abnormal closure";
    case 1007: return "invalid payload data";
    case 1008: return "policy violation";
    case 1009: return "message too big";
    case 1010: return "mandatory extension missing";
    case 1011: return "internal server error";
    case 1012: return "service restart";
    case 1013: return "try again later";
    case 1015: return "TLS handshake error";
    default: return "";
  }
}

constexpr std::size_t kMaxFrameHeader = 10;

// The header of an unmasked, unfragmented frame from the server (a text
// message or a ping) into `out`, which has room for kMaxFrameHeader bytes.
// Returns its length.
std::size_t RenderFrameHeader(bool ping, std::size_t payload, unsigned char* out) {
  out[0] = ping ? 0x89 : 0x81;  // FIN and the opcode
  if (payload < 126) {
    out[1] = static_cast<unsigned char>(payload);
    return 2;
  }
  if (payload <= 0xFFFF) {
    out[1] = 126;
    out[2] = static_cast<unsigned char>(payload >> 8);
    out[3] = static_cast<unsigned char>(payload);
    return 4;
  }
  out[1] = 127;
  const auto size = static_cast<std::uint64_t>(payload);
  for (int i = 0; i < 8; ++i) out[2 + i] = static_cast<unsigned char>(size >> (56 - 8 * i));
  return 10;
}

std::string DescribeClose(std::uint16_t code, std::string_view reason) {
  std::string text = "websocket: close " + std::to_string(code);
  if (std::string name = CloseCodeName(code); !name.empty()) text += " (" + name + ")";
  if (!reason.empty()) text += ": " + std::string(reason);
  return text;
}

}  // namespace

WebSocketSession::WebSocketSession(beast::tcp_stream stream, WebSocketLimits limits, std::shared_ptr<void> slot)
    : ws_(stream.release_socket(), static_cast<WireGate&>(*this)),
      limits_(limits),
      slot_(std::move(slot)),
      read_deadline_(ws_.get_executor()),
      write_deadline_(ws_.get_executor()),
      ping_timer_(ws_.get_executor()) {
  // Deadlines, pings and the opening handshake's lack of a time limit are
  // this class's own; Beast's are all off.
  ws_.set_option(websocket::stream_base::timeout{websocket::stream_base::none(), websocket::stream_base::none(),
                                                  false});
  // A refused handshake's answer is Beast's plain-text reason; say so, as
  // every other plain-text answer does. The switch itself has no body.
  ws_.set_option(websocket::stream_base::decorator([](websocket::response_type& res) {
    if (res.result() != beast::http::status::switching_protocols) {
      res.set(beast::http::field::content_type, "text/plain; charset=utf-8");
    }
  }));
  ws_.read_message_max(limits_.max_message);
  ws_.write_buffer_bytes(1024);
  ws_.auto_fragment(false);
}

void WebSocketSession::Accept(HttpRequest request, std::function<void(beast::error_code)> done) {
  auto held = std::make_shared<HttpRequest>(std::move(request));
  ws_.async_accept(*held, [self = shared_from_this(), held, done = std::move(done)](beast::error_code ec) {
    if (ec) self->CloseNow();
    done(ec);
  });
}

// A step of the connection's life; see Phase.
void WebSocketSession::MoveTo(Phase next) {
  assert(next == Phase::kClosed || static_cast<int>(next) == static_cast<int>(phase_) + 1);
  phase_ = next;
}

void WebSocketSession::Start(Callbacks callbacks) {
  asio::post(ws_.get_executor(), [self = shared_from_this(), callbacks = std::move(callbacks)]() mutable {
    self->callbacks_ = std::move(callbacks);
    self->reader_ = Reader::kIdle;
    // Closed before it started: reading ends at once, and the owner hears of it.
    if (self->phase_ == Phase::kClosed) return self->DoRead();
    self->MoveTo(Phase::kOpen);
    self->ws_.control_callback([weak = std::weak_ptr<WebSocketSession>(self)](websocket::frame_type kind,
                                                                            beast::string_view) {
      if (auto session = weak.lock()) session->OnControlFrame(kind);
    });
    self->SchedulePing();
    self->Pump();  // sends what was offered before the start, or lets offers send at once
    self->read_deadline_.expires_after(self->limits_.read_timeout);
    self->WatchReadDeadline();
    self->DoRead();
  });
}

// ---- reading ------------------------------------------------------------------

void WebSocketSession::ReadNext() {
  asio::post(ws_.get_executor(), [self = shared_from_this()] { self->DoRead(); });
}

void WebSocketSession::DoRead() {
  if (reader_ == Reader::kEnded) return;
  if (phase_ == Phase::kClosed) return EndReading(asio::error::operation_aborted);
  reader_ = Reader::kReading;
  ws_.async_read(buffer_, beast::bind_front_handler(&WebSocketSession::OnRead, shared_from_this()));
}

void WebSocketSession::OnRead(beast::error_code ec, std::size_t) {
  reader_ = Reader::kIdle;
  if (ec) return EndReading(ec);
  std::string payload = beast::buffers_to_string(buffer_.data());
  buffer_.consume(buffer_.size());
  if (buffer_.capacity() > kKeptReadBuffer) buffer_ = beast::flat_buffer();
  callbacks_.on_message(std::move(payload));
}

void WebSocketSession::EndReading(beast::error_code ec) {
  if (reader_ == Reader::kEnded) return;
  reader_ = Reader::kEnded;
  read_deadline_.cancel();
  WebSocketEnd end;
  end.error = ec;
  end.text = ec.message();
  if (ec == websocket::error::closed && closer_ != Closer::kSession) {
    const auto& reason = ws_.reason();
    std::uint16_t code = reason.code == websocket::close_code::none ? 1005 : reason.code;
    end.peer_close_code = code;
    end.text = DescribeClose(code, std::string_view(reason.reason.data(), reason.reason.size()));
  }
  // The owner's callbacks hold it and it holds this session: let go of them.
  Callbacks callbacks = std::move(callbacks_);
  callbacks_ = {};
  if (callbacks.on_read_end) callbacks.on_read_end(end);
}

void WebSocketSession::OnControlFrame(websocket::frame_type kind) {
  if (kind == websocket::frame_type::pong && reader_ != Reader::kEnded) read_deadline_.expires_after(limits_.read_timeout);
}

// Moving the deadline cancels the wait; a wait that ends with the deadline
// still ahead simply waits again.
void WebSocketSession::WatchReadDeadline() {
  read_deadline_.async_wait([self = shared_from_this()](beast::error_code) {
    if (self->reader_ == Reader::kEnded || self->phase_ == Phase::kClosed) return;
    if (self->read_deadline_.expiry() <= asio::steady_timer::clock_type::now()) return self->CloseNow();
    self->WatchReadDeadline();
  });
}

// ---- writing ------------------------------------------------------------------

bool WebSocketSession::Offer(std::span<const Frame> frames) {
  std::lock_guard lock(mutex_);
  if (send_closed_) return true;  // the writer is finishing; frames after the end are not sent
  const std::size_t held = queue_.size() + sending_.size();
  const std::size_t room = held < limits_.send_queue ? limits_.send_queue - held : 0;
  const std::span<const Frame> taken = frames.first(std::min(room, frames.size()));
  const bool all_taken = taken.size() == frames.size();
  if (taken.empty()) return all_taken;
  if (wire_ != Wire::kFree) {
    for (const Frame& frame : taken) queue_.push_back(Outgoing{frame});
    return all_taken;
  }
  const std::span<const Frame> at_once = taken.first(std::min(taken.size(), kFramesPerWrite));
  std::size_t sent = 0;
  const SendResult result = SendAtOnce(at_once, sent);
  if (result == SendResult::kBroken) {
    // The connection is closed, in the strand.
    wire_ = Wire::kWriterTurn;
    send_closed_ = true;
    asio::post(ws_.get_executor(), [self = shared_from_this()] { self->CloseNow(); });
    return true;
  }
  if (result == SendResult::kComplete && at_once.size() == taken.size()) return all_taken;
  // The rest goes out from the strand, before anything offered later: what
  // the socket did not take of these frames first, then the frames behind.
  if (result == SendResult::kPartial) {
    wire_ = Wire::kBusy;
    for (const Frame& frame : at_once) sending_.push_back(Outgoing{frame});
    head_sent_ = sent;
    asio::post(ws_.get_executor(), [self = shared_from_this()] { self->WriteSending(); });
  } else {
    wire_ = Wire::kWriterTurn;
    asio::post(ws_.get_executor(), [self = shared_from_this()] { self->Pump(); });
  }
  for (const Frame& frame : taken.subspan(at_once.size())) queue_.push_back(Outgoing{frame});
  return all_taken;
}

// One non-blocking send of the whole frames, under the mutex; `sent` is what
// the socket took of them when it did not take them all (WriteSending skips
// that many bytes).
WebSocketSession::SendResult WebSocketSession::SendAtOnce(std::span<const Frame> frames, std::size_t& sent) {
  unsigned char headers[kFramesPerWrite * kMaxFrameHeader];
  iovec parts[kFramesPerWrite * 2];
  std::size_t total = 0;
  for (std::size_t i = 0; i < frames.size(); ++i) {
    const std::string& payload = *frames[i];
    unsigned char* header = headers + i * kMaxFrameHeader;
    const std::size_t header_size = RenderFrameHeader(false, payload.size(), header);
    parts[2 * i] = {header, header_size};
    parts[2 * i + 1] = {const_cast<char*>(payload.data()), payload.size()};
    total += header_size + payload.size();
  }
  msghdr message{};
  message.msg_iov = parts;
  message.msg_iovlen = frames.size() * 2;
  ssize_t n;
  do {
    n = ::sendmsg(ws_.next_layer().next_layer().native_handle(), &message, MSG_DONTWAIT | MSG_NOSIGNAL);
  } while (n < 0 && errno == EINTR);
  if (n < 0) {
    if (errno != EAGAIN && errno != EWOULDBLOCK) return SendResult::kBroken;
    n = 0;
  }
  sent = static_cast<std::size_t>(n);
  return sent == total ? SendResult::kComplete : SendResult::kPartial;
}

void WebSocketSession::CloseAfterQueued(websocket::close_code code) {
  std::lock_guard lock(mutex_);
  if (send_closed_) return;
  send_closed_ = true;
  close_code_ = code;
  if (wire_ == Wire::kFree) {
    wire_ = Wire::kWriterTurn;
    asio::post(ws_.get_executor(), [self = shared_from_this()] { self->Pump(); });
  }
}

void WebSocketSession::JoinDrain(Drain& drain) {
  drain_ticket_ = drain.Join([weak = weak_from_this()] {
    if (auto self = weak.lock()) self->CloseAfterQueued(websocket::close_code::going_away);
  });
}

void WebSocketSession::SchedulePing() {
  ping_timer_.expires_after(limits_.ping_period);
  ping_timer_.async_wait([self = shared_from_this()](beast::error_code ec) {
    if (ec || self->phase_ == Phase::kClosed) return;
    self->ping_due_ = true;
    {
      std::lock_guard lock(self->mutex_);
      if (self->wire_ == Wire::kFree) self->wire_ = Wire::kWriterTurn;  // the ping goes first, from the strand
    }
    self->Pump();
    self->SchedulePing();
  });
}

// The writer: while the wire is free, what has gathered in the queue (a due
// ping first) goes out in one write; with nothing left, an offer may send at
// once again, or the close frame follows the last frame.
void WebSocketSession::Pump() {
  if (phase_ != Phase::kOpen) return;
  {
    std::lock_guard lock(mutex_);
    if (wire_ == Wire::kBusy) return;
    if (ping_due_) {
      ping_due_ = false;
      sending_.push_back(Outgoing{nullptr, true});
    }
    while (!queue_.empty() && sending_.size() < kFramesPerWrite) {
      sending_.push_back(std::move(queue_.front()));
      queue_.pop_front();
    }
    if (sending_.empty() && !send_closed_) {
      wire_ = Wire::kFree;
      return;
    }
    if (!sending_.empty()) {
      wire_ = Wire::kBusy;
      head_sent_ = 0;
    }
  }
  if (!sending_.empty()) return WriteSending();
  SendClose();
}

// In the strand, by the owner of `sending_` (the wire is kBusy).
void WebSocketSession::WriteSending() {
  if (phase_ == Phase::kClosed) return OnSent(asio::error::operation_aborted);
  headers_.resize(sending_.size() * kMaxFrameHeader);
  std::vector<asio::const_buffer> buffers;
  buffers.reserve(sending_.size() * 2);
  std::size_t skip = head_sent_;
  auto add = [&](const void* data, std::size_t size) {
    const std::size_t skipped = std::min(skip, size);
    skip -= skipped;
    if (size > skipped) buffers.emplace_back(static_cast<const char*>(data) + skipped, size - skipped);
  };
  for (std::size_t i = 0; i < sending_.size(); ++i) {
    const Outgoing& frame = sending_[i];
    const std::size_t payload = frame.payload ? frame.payload->size() : 0;
    unsigned char* header = headers_.data() + i * kMaxFrameHeader;
    add(header, RenderFrameHeader(frame.ping, payload, header));
    if (payload > 0) add(frame.payload->data(), payload);
  }
  BeginSend();
  asio::async_write(ws_.next_layer().next_layer(), buffers,
                    [self = shared_from_this()](beast::error_code ec, std::size_t) { self->OnSent(ec); });
}

// A write of ours ended: a write of Beast's that waited goes next, even
// after a failure (it then fails at once, and Beast ends its operation).
void WebSocketSession::OnSent(beast::error_code ec) {
  clock_.sending = false;
  std::function<void()> foreign;
  {
    std::lock_guard lock(mutex_);
    sending_.clear();
    head_sent_ = 0;
    foreign = std::move(waiting_foreign_write_);
    waiting_foreign_write_ = nullptr;
    wire_ = foreign ? Wire::kBusy : Wire::kWriterTurn;
  }
  if (ec) CloseNow();
  if (foreign) return foreign();
  if (!ec) Pump();
}

void WebSocketSession::SendClose() {
  MoveTo(Phase::kClosing);
  closer_ = Closer::kSession;
  websocket::close_reason reason;
  {
    std::lock_guard lock(mutex_);
    reason.code = close_code_;
  }
  // The outcome does not matter: the connection is closed either way.
  ws_.async_close(reason, [self = shared_from_this()](beast::error_code) {
    self->clock_.sending = false;
    self->CloseNow();
  });
  // The whole closing handshake is one send for the write deadline.
  BeginSend();
}

// Beast's writes and the session's take turns on the socket, so that no
// frame lands inside another: a write of Beast's waits while one of the
// session's is on the wire (a frame partly sent waits to be finished), and
// is written whole before the session writes again. After a close frame,
// nothing more is sent.
//
// What Beast writes is known from its state, not from the bytes: while the
// session accepts, the handshake's answer; while the connection is open, a
// pong; and a close frame once Beast has left the open state, which it does
// before writing any close frame (the session's, the answer to the peer's,
// or the one that fails the connection, such as 1009).
bool WebSocketSession::WritesCloseFrame() const { return phase_ != Phase::kAccepting && !ws_.is_open(); }

void WebSocketSession::BeginForeignWrite(std::function<void()> start) {
  const bool close_frame = WritesCloseFrame();
  if (close_frame && phase_ == Phase::kOpen) {
    MoveTo(Phase::kClosing);
    closer_ = Closer::kBeast;
  }
  {
    std::lock_guard lock(mutex_);
    if (close_frame) {
      send_closed_ = true;
      queue_.clear();
    }
    if (wire_ == Wire::kBusy) {
      waiting_foreign_write_ = std::move(start);
      return;
    }
    wire_ = Wire::kBusy;
  }
  // The session's closing handshake is one send for the write deadline.
  if (closer_ != Closer::kSession) BeginSend();
  start();
}

void WebSocketSession::EndForeignWrite(beast::error_code ec) {
  if (closer_ != Closer::kSession) clock_.sending = false;
  {
    std::lock_guard lock(mutex_);
    wire_ = Wire::kWriterTurn;
  }
  if (!ec) asio::post(ws_.get_executor(), [self = shared_from_this()] { self->Pump(); });
}

// Beast ends the connection after the closing handshake, begun by either
// side: nothing more is sent, and the peer gets `write_timeout` to close
// its end before the connection is closed anyway.
void WebSocketSession::SocketClosing() {
  ping_timer_.cancel();
  StopSending();
  BeginSend();
}

// Each send must end within `write_timeout` of its start. One timer watches
// every send instead of one timer per send (two timer operations and a
// wake-up for each frame): it waits for the current send's deadline and
// then closes the connection if that send is still going, waits again for
// the deadline of a later send, or stops while nothing is being sent.
void WebSocketSession::BeginSend() {
  clock_.sending = true;
  clock_.began = asio::steady_timer::clock_type::now();
  if (!clock_.watching) WatchWriteDeadline();
}

void WebSocketSession::WatchWriteDeadline() {
  clock_.watching = true;
  write_deadline_.expires_at(clock_.began + limits_.write_timeout);
  write_deadline_.async_wait([self = shared_from_this()](beast::error_code ec) {
    self->clock_.watching = false;
    if (ec || self->phase_ == Phase::kClosed || !self->clock_.sending) return;
    if (self->clock_.began + self->limits_.write_timeout <= asio::steady_timer::clock_type::now()) {
      return self->CloseNow();
    }
    self->WatchWriteDeadline();
  });
}

// No more frames: what is queued is dropped and no offer sends at once. A
// send at once in progress holds the mutex, so once this returns none is
// under way and the socket may be closed.
void WebSocketSession::StopSending() {
  std::lock_guard lock(mutex_);
  queue_.clear();
  send_closed_ = true;
  if (wire_ == Wire::kFree) wire_ = Wire::kWriterTurn;
}

// ---- closing ------------------------------------------------------------------

void WebSocketSession::Close() {
  asio::post(ws_.get_executor(), [self = shared_from_this()] { self->CloseNow(); });
}

void WebSocketSession::CloseNow() {
  if (phase_ == Phase::kClosed) return;
  MoveTo(Phase::kClosed);
  drain_ticket_.reset();
  read_deadline_.cancel();
  ping_timer_.cancel();
  write_deadline_.cancel();
  StopSending();
  beast::error_code ec;
  auto& socket = ws_.next_layer().next_layer();
  socket.shutdown(asio::ip::tcp::socket::shutdown_both, ec);
  socket.close(ec);
  // Between two reads (a message is with the owner), reading ends here.
  if (reader_ == Reader::kIdle) EndReading(asio::error::operation_aborted);
}

void teardown(beast::role_type role, WebSocketWire& wire, beast::error_code& ec) {
  wire.gate().SocketClosing();
  websocket::teardown(role, wire.next_layer(), ec);
}

}  // namespace web
