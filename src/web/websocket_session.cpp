#include "web/websocket_session.h"

#include <boost/asio/post.hpp>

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

std::string DescribeClose(std::uint16_t code, std::string_view reason) {
  std::string text = "websocket: close " + std::to_string(code);
  if (std::string name = CloseCodeName(code); !name.empty()) text += " (" + name + ")";
  if (!reason.empty()) text += ": " + std::string(reason);
  return text;
}

}  // namespace

WebSocketSession::WebSocketSession(beast::tcp_stream stream, WebSocketLimits limits, std::shared_ptr<void> slot)
    : ws_(stream.release_socket()),
      limits_(limits),
      slot_(std::move(slot)),
      read_deadline_(ws_.get_executor()),
      write_deadline_(ws_.get_executor()),
      ping_timer_(ws_.get_executor()) {
  // Deadlines, pings and the opening handshake's lack of a time limit are
  // this class's own; Beast's are all off.
  ws_.set_option(websocket::stream_base::timeout{websocket::stream_base::none(), websocket::stream_base::none(),
                                                  false});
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

void WebSocketSession::Start(Callbacks callbacks) {
  asio::post(ws_.get_executor(), [self = shared_from_this(), callbacks = std::move(callbacks)]() mutable {
    self->started_ = true;
    self->callbacks_ = std::move(callbacks);
    self->ws_.control_callback([weak = std::weak_ptr<WebSocketSession>(self)](websocket::frame_type kind,
                                                                            beast::string_view) {
      if (auto session = weak.lock()) session->OnControlFrame(kind);
    });
    self->SchedulePing();
    {
      std::lock_guard lock(self->mutex_);
      self->writer_idle_ = true;
    }
    self->Pump();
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
  if (read_ended_) return;
  if (closed_) return EndReading(asio::error::operation_aborted);
  read_pending_ = true;
  ws_.async_read(buffer_, beast::bind_front_handler(&WebSocketSession::OnRead, shared_from_this()));
}

void WebSocketSession::OnRead(beast::error_code ec, std::size_t) {
  read_pending_ = false;
  if (ec) return EndReading(ec);
  std::string payload = beast::buffers_to_string(buffer_.data());
  buffer_.consume(buffer_.size());
  if (buffer_.capacity() > kKeptReadBuffer) buffer_ = beast::flat_buffer();
  callbacks_.on_message(std::move(payload));
}

void WebSocketSession::EndReading(beast::error_code ec) {
  if (read_ended_) return;
  read_ended_ = true;
  read_deadline_.cancel();
  WebSocketEnd end;
  end.error = ec;
  end.text = ec.message();
  if (ec == websocket::error::closed && !close_sent_) {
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
  if (kind == websocket::frame_type::pong && !read_ended_) read_deadline_.expires_after(limits_.read_timeout);
}

// Moving the deadline cancels the wait; a wait that ends with the deadline
// still ahead simply waits again.
void WebSocketSession::WatchReadDeadline() {
  read_deadline_.async_wait([self = shared_from_this()](beast::error_code) {
    if (self->read_ended_ || self->closed_) return;
    if (self->read_deadline_.expiry() <= asio::steady_timer::clock_type::now()) return self->CloseNow();
    self->WatchReadDeadline();
  });
}

// ---- writing ------------------------------------------------------------------

bool WebSocketSession::Offer(Frame frame) {
  std::lock_guard lock(mutex_);
  if (send_closed_) return true;  // the writer is finishing; frames after the end are not sent
  if (queue_.size() >= limits_.send_queue) return false;
  queue_.push_back(std::move(frame));
  if (writer_idle_) {
    writer_idle_ = false;
    asio::post(ws_.get_executor(), [self = shared_from_this()] { self->Pump(); });
  }
  return true;
}

void WebSocketSession::CloseAfterQueued() {
  std::lock_guard lock(mutex_);
  if (send_closed_) return;
  send_closed_ = true;
  if (writer_idle_) {
    writer_idle_ = false;
    asio::post(ws_.get_executor(), [self = shared_from_this()] { self->Pump(); });
  }
}

void WebSocketSession::SchedulePing() {
  ping_timer_.expires_after(limits_.ping_period);
  ping_timer_.async_wait([self = shared_from_this()](beast::error_code ec) {
    if (ec || self->writer_done_) return;
    self->ping_due_ = true;
    self->Pump();
    self->SchedulePing();
  });
}

// The writer's loop: one frame, ping or close at a time; a ping goes first.
void WebSocketSession::Pump() {
  if (writing_ || writer_done_) return;
  if (ping_due_) {
    ping_due_ = false;
    return SendPing();
  }
  Frame next;
  bool closing = false;
  {
    std::lock_guard lock(mutex_);
    if (!queue_.empty()) {
      next = std::move(queue_.front());
      queue_.pop_front();
    } else {
      closing = send_closed_;
      writer_idle_ = !closing;
    }
  }
  if (next) return SendFrame(std::move(next));
  if (closing) SendClose();
}

void WebSocketSession::SendFrame(Frame frame) {
  BeginSend();
  ws_.text(true);
  ws_.async_write(asio::buffer(*frame), [self = shared_from_this(), frame](beast::error_code ec, std::size_t) {
    self->OnSent(ec);
  });
}

void WebSocketSession::SendPing() {
  BeginSend();
  ws_.async_ping({}, [self = shared_from_this()](beast::error_code ec) { self->OnSent(ec); });
}

void WebSocketSession::SendClose() {
  BeginSend();
  close_sent_ = true;
  // The outcome does not matter: the connection is closed either way.
  ws_.async_close(websocket::close_reason{}, [self = shared_from_this()](beast::error_code) {
    self->writing_ = false;
    self->FinishWriter();
  });
}

void WebSocketSession::OnSent(beast::error_code ec) {
  writing_ = false;
  if (ec) return FinishWriter();
  Pump();
}

// Each send must end within `write_timeout` of its start. One timer watches
// every send instead of one timer per send (two timer operations and a
// wake-up for each frame): it waits for the current send's deadline and
// then closes the connection if that send is still going, waits again for
// the deadline of a later send, or stops while nothing is being sent.
void WebSocketSession::BeginSend() {
  writing_ = true;
  send_began_ = asio::steady_timer::clock_type::now();
  if (!write_watch_running_) WatchWriteDeadline();
}

void WebSocketSession::WatchWriteDeadline() {
  write_watch_running_ = true;
  write_deadline_.expires_at(send_began_ + limits_.write_timeout);
  write_deadline_.async_wait([self = shared_from_this()](beast::error_code ec) {
    self->write_watch_running_ = false;
    if (ec || self->writer_done_ || !self->writing_) return;
    if (self->send_began_ + self->limits_.write_timeout <= asio::steady_timer::clock_type::now()) {
      return self->CloseNow();
    }
    self->WatchWriteDeadline();
  });
}

void WebSocketSession::FinishWriter() {
  writer_done_ = true;
  ping_timer_.cancel();
  write_deadline_.cancel();
  {
    std::lock_guard lock(mutex_);
    queue_.clear();
    send_closed_ = true;
    writer_idle_ = false;
  }
  CloseNow();
}

// ---- closing ------------------------------------------------------------------

void WebSocketSession::Close() {
  asio::post(ws_.get_executor(), [self = shared_from_this()] { self->CloseNow(); });
}

void WebSocketSession::CloseNow() {
  if (closed_) return;
  closed_ = true;
  beast::error_code ec;
  auto& socket = ws_.next_layer();
  socket.shutdown(asio::ip::tcp::socket::shutdown_both, ec);
  socket.close(ec);
  read_deadline_.cancel();
  ping_timer_.cancel();
  write_deadline_.cancel();
  writer_done_ = true;
  {
    std::lock_guard lock(mutex_);
    queue_.clear();
    send_closed_ = true;
    writer_idle_ = false;
  }
  // Between two reads (a message is with the owner), reading ends here.
  if (started_ && !read_pending_) EndReading(asio::error::operation_aborted);
}

}  // namespace web
