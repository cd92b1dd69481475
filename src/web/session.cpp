#include "web/session.h"

#include <boost/asio/post.hpp>

#include <chrono>
#include <limits>
#include <cstdio>
#include <sstream>

#include "web/http_date.h"
#include "web/threads.h"

namespace web {

namespace beast = boost::beast;
namespace http = beast::http;

namespace {

// How long a closing connection's further input is read and dropped, so
// that the answer before it is not lost to a reset.
constexpr auto kDrainTime = std::chrono::seconds(2);

// What the first read of a connection may take: the heads of most requests,
// and a small JSON body with them.
constexpr std::size_t kFirstReadSize = 2048;

// A message body framed by anything but a single "chunked" coding on
// HTTP/1.1 is refused: the parser would take such a message to have no body,
// and the bytes that follow could pass for another request.
bool AcceptableTransferEncoding(const http::request_header<>& req) {
  auto range = req.equal_range(http::field::transfer_encoding);
  if (range.first == range.second) return true;
  if (req.version() < 11) return false;
  if (std::next(range.first) != range.second) return false;
  return beast::iequals(range.first->value(), "chunked");
}

bool ExpectsContinue(const http::request_header<>& req) {
  return req.version() >= 11 && beast::iequals(req[http::field::expect], "100-continue");
}

// The chunk of a chunked body that carries `part`.
void AppendChunk(std::string& wire, std::string_view part) {
  if (part.empty()) return;
  char size[24];
  int n = std::snprintf(size, sizeof size, "%zx\r\n", part.size());
  wire.append(size, static_cast<std::size_t>(n));
  wire.append(part);
  wire.append("\r\n");
}

bool ClientWentAway(const beast::error_code& ec) {
  return ec == http::error::end_of_stream || ec == boost::asio::error::eof ||
         ec == boost::asio::error::connection_reset || ec == boost::asio::error::operation_aborted;
}

// Answers that carry no body also carry no length.
bool HasLength(int status) { return status >= 200 && status != 204 && status != 304; }

template <class Body>
void FillHead(http::response<Body>& head, Response& response, bool keep_alive, std::uint64_t length) {
  head.version(11);
  head.result(static_cast<unsigned>(response.status));
  for (auto& [name, value] : response.headers) head.insert(name, value);
  head.set(http::field::date, CurrentHttpDate());
  head.keep_alive(keep_alive);
  if (HasLength(response.status)) head.set(http::field::content_length, std::to_string(length));
}

}  // namespace

// An answer and the serializer that sends it, kept alive together.
template <class Body>
struct Session::Outgoing {
  http::response<Body> message;
  http::response_serializer<Body> serializer{message};
};

// A body made in parts: the framed bytes of the part on its way, and what
// makes the next.
struct Session::Streaming {
  StreamProducer next;
  std::string wire;
  std::size_t sent = 0;
  bool last = false;
  bool keep_alive = false;
  boost::asio::thread_pool* pool = nullptr;
};

Session::Session(boost::asio::ip::tcp::socket socket, SessionShared shared, Allowance::Share slot)
    : stream_(std::move(socket)), shared_(shared), slot_(std::move(slot)), watchdog_(stream_.get_executor()) {
  beast::error_code ec;
  auto endpoint = stream_.socket().remote_endpoint(ec);
  if (!ec) {
    auto address = endpoint.address();
    // The listener takes IPv4 clients on an IPv6 socket; show them as IPv4.
    if (address.is_v6() && address.to_v6().is_v4_mapped()) {
      address = boost::asio::ip::make_address_v4(boost::asio::ip::v4_mapped, address.to_v6());
    }
    peer_ = (address.is_v6() ? "[" + address.to_string() + "]" : address.to_string()) + ":" +
            std::to_string(endpoint.port());
  }
}

void Session::Start() {
  beast::error_code ec;
  stream_.socket().non_blocking(true, ec);  // answers are first sent without waiting
  // Beast reads as much as the buffer holds, at least 512 bytes: a request
  // with a token and a small body is larger, and would take two reads.
  buffer_.reserve(kFirstReadSize);
  Watch(Clock::now() + shared_.limits.CheckPeriod());
  drain_ticket_ = shared_.drain.Join([weak = weak_from_this()] {
    auto self = weak.lock();
    if (!self) return;
    boost::asio::post(self->stream_.get_executor(), [self] { self->OnServerDrain(); });
  });
  DoReadHeader();
}

// Started by an I/O thread, or by the handler thread that just sent the
// previous answer; either way nothing else is in flight. Until a request's
// first byte is here, the connection is idle: a new one may stay so as long
// as a head may take, a kept-alive one for the keep-alive bound.
void Session::DoReadHeader() {
  head_.emplace();
  // The route's limit applies once the route is known. (An empty limit
  // would refuse every body: Beast compares lengths with the optional.)
  head_->body_limit(std::numeric_limits<std::uint64_t>::max());
  if (buffer_.size() > 0) return ReadHead();
  idle_.store(true);
  if (shared_.drain.Draining() && NothingToRead()) return DoClose();
  Expect(first_request_ ? shared_.limits.head : shared_.limits.keep_alive);
  stream_.socket().async_wait(boost::asio::socket_base::wait_read,
                              beast::bind_front_handler(&Session::OnReadable, shared_from_this()));
}

// I/O thread: a request begins (or the idle connection ran out of time, or
// ended).
void Session::OnReadable(beast::error_code ec) {
  WEB_ASSERT_IO_THREAD();
  idle_.store(false);
  ExpectNothing();
  if (ec) return DoClose();
  ReadHead();
}

void Session::ReadHead() {
  first_request_ = false;
  request_started_ = Clock::now();
  Expect(shared_.limits.head);
  http::async_read_header(stream_, buffer_, *head_, beast::bind_front_handler(&Session::OnHeader, shared_from_this()));
}

// I/O thread: the route decides where the body goes and how much of it may
// come; a body that will not be read is answered before any of it is.
void Session::OnHeader(beast::error_code ec, std::size_t) {
  WEB_ASSERT_IO_THREAD();
  ExpectNothing();
  if (TimedOut(ec)) return Refuse(408, "408 Request Timeout");
  if (ClientWentAway(ec)) return DoClose();
  if (ec) return Refuse(400, "400 Bad Request");
  const auto& head = head_->get();
  if (!AcceptableTransferEncoding(head)) return Refuse(400, "400 Bad Request");

  route_ = shared_.engine.RouteFor(head.method_string(), head.target());
  bool to_file = route_ && route_->body_to_file;
  std::uint64_t limit = to_file ? kStreamedBodyLimit : kBodyLimit;
  auto length = head_->content_length();
  if (length && *length > limit) return RefuseRequest(413, "Request body too large");
  bool has_body = head_->chunked() || (length && *length > 0);
  bool expects_continue = has_body && ExpectsContinue(head);
  if (expects_continue && !route_) {  // nothing will read the body: answer at once, then close
    HttpRequest request(head.base());
    head_.reset();
    return Serve(std::move(request), std::nullopt, true);
  }
  if (to_file) return Admit(has_body);
  PrepareBody();
  ReadBodyOrContinue(expects_continue);
}

// I/O thread: a body that goes to disk is read only once the route's chain,
// run on the head alone, has let the caller through (a refusal is the
// answer, and the connection closes after it), and only while the disk
// allowance has room for it.
void Session::Admit(bool has_body) {
  HttpRequest head(head_->get().base());
  boost::asio::thread_pool& pool = PoolFor(head);
  boost::asio::post(pool, [self = shared_from_this(), head = std::move(head), &pool, has_body]() mutable {
    std::optional<Response> refusal = self->shared_.engine.Admit(head, self->peer_);
    if (refusal) return self->Answer(std::move(*refusal), std::move(head), pool);
    boost::asio::post(self->stream_.get_executor(), [self, has_body] {
      if (has_body) {
        auto length = self->head_->content_length();
        self->disk_share_ = self->shared_.upload_disk.Take(length ? *length : kStreamedBodyLimit);
        if (!self->disk_share_) return self->RefuseRequest(503, "Server busy, try again later");
      }
      bool expects_continue = ExpectsContinue(self->head_->get());
      self->PrepareBody();
      if (!self->body_file_ && self->to_file_) return self->Refuse(500, "500 Internal Server Error");
      self->ReadBodyOrContinue(expects_continue);
    });
  });
}

// Moves the parsed head into the parser that reads the body where it goes.
void Session::PrepareBody() {
  if (route_ && route_->body_to_file) {
    to_file_.emplace(std::move(*head_));
    to_file_->body_limit(kStreamedBodyLimit);
    body_file_ = util::TempFile::Create();
    if (body_file_) {
      beast::error_code ec;
      beast::file file;
      file.native_handle(body_file_->TakeFd().release());
      to_file_->get().body().reset(std::move(file), ec);
      if (ec) body_file_.reset();
    }
  } else {
    in_memory_.emplace(std::move(*head_));
    in_memory_->body_limit(kBodyLimit);
    body_charge_ = shared_.body_memory.Start();
    in_memory_->get().body().charge = &body_charge_;
  }
  head_.reset();
}

void Session::ReadBodyOrContinue(bool expects_continue) {
  if (expects_continue) return DoContinue();
  DoReadBody();
}

// I/O thread: the client waits for word that its body is wanted.
void Session::DoContinue() {
  static const std::string kContinue = "HTTP/1.1 100 Continue\r\n\r\n";
  Expect(shared_.limits.send_idle);
  boost::asio::async_write(stream_, boost::asio::buffer(kContinue),
                           [self = shared_from_this()](beast::error_code ec, std::size_t) {
                             self->ExpectNothing();
                             if (ec) return self->DoClose();
                             self->DoReadBody();
                           });
}

// One read at a time, so that each piece of the body that arrives moves the
// deadline on.
void Session::DoReadBody() {
  bool done = to_file_ ? to_file_->is_done() : in_memory_->is_done();
  if (done) return OnBody({});
  ExpectBodyProgress();
  auto next = beast::bind_front_handler(&Session::OnBodyPiece, shared_from_this());
  if (to_file_) return http::async_read_some(stream_, buffer_, *to_file_, std::move(next));
  http::async_read_some(stream_, buffer_, *in_memory_, std::move(next));
}

void Session::OnBodyPiece(beast::error_code ec, std::size_t) {
  ExpectNothing();
  if (ec) return OnBody(ec);
  DoReadBody();
}

// I/O thread: the whole request is here (or it went wrong on the way).
void Session::OnBody(beast::error_code ec) {
  WEB_ASSERT_IO_THREAD();
  if (TimedOut(ec)) return RefuseRequest(408, "Request timeout");
  if (ClientWentAway(ec)) return DoClose();
  if (ec == http::error::body_limit) return RefuseRequest(413, "Request body too large");
  if (ec == CountedBody::NoRoom()) return RefuseRequest(503, "Server busy, try again later");
  if (ec) return Refuse(400, "400 Bad Request");
  if (to_file_) {
    auto message = to_file_->release();
    to_file_.reset();
    HttpRequest request(std::move(message.base()));
    return Serve(std::move(request), std::exchange(body_file_, std::nullopt), false);
  }
  auto message = in_memory_->release();
  in_memory_.reset();
  HttpRequest request(std::move(message.base()));
  request.body() = std::move(message.body().text);
  Serve(std::move(request), std::nullopt, false);
}

// The pool a request runs on: its route's choice, else the one for its method.
boost::asio::thread_pool& Session::PoolFor(const HttpRequest& request) const {
  if (route_ && route_->without_database) return shared_.handlers.no_database;
  return shared_.handlers.For(request.method());
}

// The request's whole chain runs on the handler pool for its method, and so
// does sending its answer: nothing else is in flight on the connection
// meanwhile, and handing the answer back to an I/O thread would cost a thread
// wake-up on every request. A body file, and its part of the disk allowance,
// go once the answer is on its way; the body's part of the allowance for
// memory is given back once the handler is done.
void Session::Serve(HttpRequest request, std::optional<util::TempFile> body_file, bool close_after) {
  boost::asio::thread_pool& pool = PoolFor(request);
  boost::asio::post(pool, [self = shared_from_this(), request = std::move(request), body_file = std::move(body_file),
                           charge = std::move(body_charge_), disk = std::move(disk_share_), close_after,
                           &pool]() mutable {
    assert(pool.get_executor().running_in_this_thread());
    Response response = self->shared_.engine.Serve(request, self->peer_, body_file ? body_file->path() : "");
    response.close = response.close || close_after;
    charge = Allowance::Growing();
    self->Answer(std::move(response), std::move(request), pool);
  });
}

// Handler thread: the four kinds of answer.
void Session::Answer(Response response, HttpRequest request, boost::asio::thread_pool& pool) {
  WEB_ASSERT_NOT_IO_THREAD();
  bool keep_alive = request.keep_alive() && !response.close && !shared_.drain.Draining();
  bool head_only = request.method() == http::verb::head;
  switch (response.kind()) {
    case Response::Kind::kUpgrade:
      return HandOver(std::move(response), std::move(request));
    case Response::Kind::kFile: {
      std::uint64_t length = response.file->length;
      if (head_only) {
        auto outgoing = std::make_shared<Outgoing<http::empty_body>>();
        FillHead(outgoing->message, response, keep_alive, length);
        return Send(std::move(outgoing), keep_alive);
      }
      auto outgoing = std::make_shared<Outgoing<FileRangeBody>>();
      FillHead(outgoing->message, response, keep_alive, length);
      outgoing->message.body() = std::move(*response.file);
      return Send(std::move(outgoing), keep_alive);
    }
    case Response::Kind::kStream:
      if (head_only) return SendBody(std::move(response), keep_alive, true);
      return StartStream(std::move(response), keep_alive, pool);
    case Response::Kind::kBody:
      return SendBody(std::move(response), keep_alive, head_only);
  }
}

void Session::SendBody(Response response, bool keep_alive, bool head_only) {
  auto outgoing = std::make_shared<Outgoing<http::string_body>>();
  FillHead(outgoing->message, response, keep_alive, response.body.size());
  if (!head_only) outgoing->message.body() = std::move(response.body);
  Send(std::move(outgoing), keep_alive);
}

// Handler thread: the connection leaves this session. The taker runs in the
// connection's strand, on an I/O thread, with the socket in blocking mode as
// usual. Its blocking work (a chat connection stores what it receives) runs on
// the pool for writes. The watchdog has nothing more to watch.
void Session::HandOver(Response response, HttpRequest request) {
  closing_.store(true);
  drain_ticket_.reset();  // the taker joins the drain itself
  auto strand = stream_.get_executor();
  beast::error_code ec;
  stream_.socket().non_blocking(false, ec);
  // The connection keeps its place among the server's connections and is
  // counted among the taken-over ones for as long as the taker holds it.
  auto places = std::make_shared<std::pair<Allowance::Share, Allowance::Share>>(std::move(slot_),
                                                                                 shared_.taken_over.Take(1));
  UpgradedConnection connection{std::move(stream_),         std::move(request),
                                std::move(buffer_),         std::move(response.headers),
                                shared_.handlers.writes.get_executor(), std::move(places),
                                &shared_.drain};
  boost::asio::post(strand, [take_over = std::move(response.upgrade), connection = std::move(connection)]() mutable {
    WEB_ASSERT_IO_THREAD();
    take_over(std::move(connection));
  });
}

// Sends what the socket takes at once; a client that reads slowly gets the
// rest from the I/O side, so no handler thread ever waits for a client.
template <class Body>
void Session::Send(std::shared_ptr<Outgoing<Body>> outgoing, bool keep_alive) {
  beast::error_code ec;
  http::write(stream_.socket(), outgoing->serializer, ec);
  if (ec == boost::asio::error::would_block) {
    return boost::asio::post(stream_.get_executor(),
                             [self = shared_from_this(), outgoing, keep_alive] { self->DoWrite(outgoing, keep_alive); });
  }
  OnWrite(!keep_alive, ec, 0);
}

// I/O thread: the rest of an answer, a piece at a time, each of which moves
// the deadline on.
template <class Body>
void Session::DoWrite(std::shared_ptr<Outgoing<Body>> outgoing, bool keep_alive) {
  Expect(shared_.limits.send_idle);
  http::async_write_some(stream_, outgoing->serializer,
                         [self = shared_from_this(), outgoing, keep_alive](beast::error_code ec, std::size_t n) {
                           self->ExpectNothing();
                           if (!ec && !outgoing->serializer.is_done()) return self->DoWrite(outgoing, keep_alive);
                           self->OnWrite(!keep_alive, ec, n);
                         });
}

// Handler thread: a body made in parts goes out chunked; the first part is
// made right after the head, on this thread.
void Session::StartStream(Response response, bool keep_alive, boost::asio::thread_pool& pool) {
  http::response<http::empty_body> head;
  FillHead(head, response, keep_alive, 0);
  head.erase(http::field::content_length);
  head.chunked(true);
  auto stream = std::make_shared<Streaming>();
  stream->next = std::move(response.stream);
  stream->keep_alive = keep_alive;
  stream->pool = &pool;
  std::ostringstream wire;
  wire << head.base();
  stream->wire = wire.str();
  ProducePart(std::move(stream));
}

// Handler thread: the next part, framed as a chunk (with the last chunk
// after the final part). A part that cannot be made ends the connection
// without the last chunk, so the client sees the body is incomplete.
void Session::ProducePart(std::shared_ptr<Streaming> stream) {
  WEB_ASSERT_NOT_IO_THREAD();
  std::string part;
  StreamStep step = stream->next(part);
  if (step == StreamStep::kFailed) return DoClose();
  AppendChunk(stream->wire, part);
  if (step == StreamStep::kDone) {
    stream->wire.append("0\r\n\r\n");
    stream->last = true;
    stream->next = nullptr;
  }
  SendPart(std::move(stream));
}

// Handler thread: what the socket takes at once; the rest from the I/O side.
void Session::SendPart(std::shared_ptr<Streaming> stream) {
  beast::error_code ec;
  while (stream->sent < stream->wire.size() && !ec) {
    stream->sent += stream_.socket().write_some(
        boost::asio::buffer(stream->wire.data() + stream->sent, stream->wire.size() - stream->sent), ec);
  }
  if (ec == boost::asio::error::would_block) {
    return boost::asio::post(stream_.get_executor(), [self = shared_from_this(), stream] { self->DoWritePart(stream); });
  }
  if (ec) return OnWrite(true, ec, 0);
  OnPartSent(std::move(stream));
}

void Session::DoWritePart(std::shared_ptr<Streaming> stream) {
  Expect(shared_.limits.send_idle);
  stream_.async_write_some(
      boost::asio::buffer(stream->wire.data() + stream->sent, stream->wire.size() - stream->sent),
      [self = shared_from_this(), stream](beast::error_code ec, std::size_t n) {
        self->ExpectNothing();
        if (ec) return self->OnWrite(true, ec, 0);
        stream->sent += n;
        if (stream->sent < stream->wire.size()) return self->DoWritePart(stream);
        self->OnPartSent(stream);
      });
}

// The part is out: the next one is made on the request's pool (queued behind
// other requests, so one long answer does not keep a thread to itself), or
// the connection goes on.
void Session::OnPartSent(std::shared_ptr<Streaming> stream) {
  std::string().swap(stream->wire);
  stream->sent = 0;
  if (stream->last) return OnWrite(!stream->keep_alive, {}, 0);
  boost::asio::thread_pool& pool = *stream->pool;
  boost::asio::post(pool, [self = shared_from_this(), stream = std::move(stream)]() mutable {
    self->ProducePart(std::move(stream));
  });
}

// I/O thread: an answer to bytes that are no request we can serve; the
// connection closes after it.
void Session::Refuse(int status, std::string text) {
  Response response;
  response.status = status;
  response.headers.emplace_back("Content-Type", "text/plain; charset=utf-8");
  response.body = std::move(text);
  SendBody(std::move(response), false, false);
}

// I/O thread: a well-formed request whose body will not be read; answered
// through the outer steps, then the connection closes.
void Session::RefuseRequest(int status, std::string_view error) {
  HttpRequest request(head_       ? head_->get().base()
                      : in_memory_ ? in_memory_->get().base()
                      : to_file_   ? to_file_->get().base()
                                   : http::request_header<>());
  head_.reset();
  in_memory_.reset();
  to_file_.reset();
  body_file_.reset();
  body_charge_ = Allowance::Growing();
  disk_share_.reset();
  Response response = shared_.engine.Refuse(request, peer_, status, error);
  SendBody(std::move(response), false, request.method() == http::verb::head);
}

void Session::OnWrite(bool close, beast::error_code ec, std::size_t) {
  if (ec || close) return DoClose();
  DoReadHeader();
}

// The answer is out: say so, then read and drop what the client still
// sends for a while, since closing with unread input would reset the
// connection and could destroy the answer on its way.
void Session::DoClose() {
  closing_.store(true);
  idle_.store(false);
  drain_ticket_.reset();
  ExpectNothing();
  in_memory_.reset();
  to_file_.reset();
  body_file_.reset();
  body_charge_ = Allowance::Growing();
  disk_share_.reset();
  beast::error_code ec;
  stream_.socket().shutdown(boost::asio::ip::tcp::socket::shutdown_send, ec);
  if (ec) return;
  stream_.expires_after(kDrainTime);
  DoDrain();
}

void Session::DoDrain() {
  buffer_.clear();
  stream_.async_read_some(buffer_.prepare(4096), [self = shared_from_this()](beast::error_code ec, std::size_t) {
    if (!ec) self->DoDrain();
  });
}

// I/O thread, in the connection's strand. A connection that holds any byte
// of a request is not idle: that request is read and answered.
void Session::OnServerDrain() { CloseIfIdleWhileDraining(); }

// The wait for the next request ends; OnReadable then closes.
void Session::CloseIfIdleWhileDraining() {
  if (!idle_.load() || !NothingToRead()) return;
  beast::error_code ec;
  stream_.socket().cancel(ec);
}

bool Session::NothingToRead() {
  beast::error_code ec;
  return stream_.socket().available(ec) == 0 || ec;
}

void Session::Expect(Clock::duration within) {
  timed_out_.store(false);
  deadline_.store((Clock::now() + within).time_since_epoch().count());
}

// A body's next piece is due within the progress bound, and all of it
// within the bound of the whole request.
void Session::ExpectBodyProgress() {
  Clock::time_point now = Clock::now();
  Clock::time_point due = std::min(now + shared_.limits.body_idle, request_started_ + shared_.limits.request);
  Expect(due - now);
}

// The watchdog holds the session only weakly: a connection that has ended
// goes at once, and its timer with it.
void Session::Watch(Clock::time_point at) {
  watchdog_.expires_at(at);
  watchdog_.async_wait([weak = weak_from_this()](beast::error_code ec) {
    if (ec) return;
    if (auto self = weak.lock()) self->OnWatch();
  });
}

// I/O thread, in the connection's strand (as every socket completion): a
// wait past its deadline is stopped, and the operation that waited answers
// for it; otherwise look again at the deadline or after a period, whichever
// comes first.
void Session::OnWatch() {
  if (closing_.load()) return;
  // The drain told this connection while its wait was only being set up.
  if (shared_.drain.Draining()) CloseIfIdleWhileDraining();
  Clock::time_point now = Clock::now();
  Clock::rep deadline = deadline_.load();
  if (deadline != 0 && now.time_since_epoch().count() >= deadline) {
    ExpectNothing();
    timed_out_.store(true);
    beast::error_code ec;
    stream_.socket().cancel(ec);
  }
  Clock::time_point next = now + shared_.limits.CheckPeriod();
  deadline = deadline_.load();
  if (deadline != 0) next = std::min(next, std::max(now, Clock::time_point(Clock::duration(deadline))));
  Watch(next);
}

bool Session::TimedOut(const beast::error_code& ec) {
  return ec == boost::asio::error::operation_aborted && timed_out_.exchange(false);
}

}  // namespace web
