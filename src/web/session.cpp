#include "web/session.h"

#include <boost/asio/post.hpp>

#include <chrono>
#include <limits>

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

Session::Session(boost::asio::ip::tcp::socket socket, const Engine& engine, HandlerPools handlers,
                 Allowance& body_memory, Allowance::Share slot)
    : stream_(std::move(socket)),
      engine_(engine),
      handlers_(handlers),
      body_memory_(body_memory),
      slot_(std::move(slot)) {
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
  DoReadHeader();
}

// Started by an I/O thread, or by the handler thread that just sent the
// previous answer; either way nothing else is in flight.
void Session::DoReadHeader() {
  head_.emplace();
  // The route's limit applies once the route is known. (An empty limit
  // would refuse every body: Beast compares lengths with the optional.)
  head_->body_limit(std::numeric_limits<std::uint64_t>::max());
  http::async_read_header(stream_, buffer_, *head_, beast::bind_front_handler(&Session::OnHeader, shared_from_this()));
}

// I/O thread: the route decides where the body goes and how much of it may
// come; a body that will not be read is answered before any of it is.
void Session::OnHeader(beast::error_code ec, std::size_t) {
  WEB_ASSERT_IO_THREAD();
  if (ClientWentAway(ec)) return DoClose();
  if (ec) return Refuse(400, "400 Bad Request");
  const auto& head = head_->get();
  if (!AcceptableTransferEncoding(head)) return Refuse(400, "400 Bad Request");

  std::optional<RouteOptions> route = engine_.RouteFor(head.method_string(), head.target());
  bool to_file = route && route->body_to_file;
  std::uint64_t limit = to_file ? kStreamedBodyLimit : kBodyLimit;
  auto length = head_->content_length();
  if (length && *length > limit) return RefuseRequest(413, "Request body too large");
  bool has_body = head_->chunked() || (length && *length > 0);
  if (has_body && !to_file) {
    body_share_ = body_memory_.Take(length ? *length : limit);
    if (!body_share_) return RefuseRequest(503, "Server busy, try again later");
  }
  bool expects_continue = has_body && ExpectsContinue(head);
  if (expects_continue && !route) {  // nothing will read the body: answer at once, then close
    HttpRequest request(head.base());
    head_.reset();
    return Serve(std::move(request), std::nullopt, true);
  }

  PrepareBody(route);
  if (!body_file_ && to_file) return Refuse(500, "500 Internal Server Error");
  if (expects_continue) return DoContinue();
  DoReadBody();
}

// Moves the parsed head into the parser that reads the body where it goes.
void Session::PrepareBody(const std::optional<RouteOptions>& route) {
  if (route && route->body_to_file) {
    body_file_ = util::TempFile::Create();
    if (!body_file_) return;
    to_file_.emplace(std::move(*head_));
    beast::error_code ec;
    beast::file file;
    file.native_handle(body_file_->TakeFd().release());
    to_file_->get().body().reset(std::move(file), ec);
    if (ec) body_file_.reset();
    to_file_->body_limit(kStreamedBodyLimit);
  } else {
    in_memory_.emplace(std::move(*head_));
    in_memory_->body_limit(kBodyLimit);
  }
  head_.reset();
}

// I/O thread: the client waits for word that its body is wanted.
void Session::DoContinue() {
  static const std::string kContinue = "HTTP/1.1 100 Continue\r\n\r\n";
  boost::asio::async_write(stream_, boost::asio::buffer(kContinue),
                           [self = shared_from_this()](beast::error_code ec, std::size_t) {
                             if (ec) return self->DoClose();
                             self->DoReadBody();
                           });
}

void Session::DoReadBody() {
  bool done_already = to_file_ ? to_file_->is_done() : in_memory_->is_done();
  if (done_already) return OnBody({}, 0);
  auto done = beast::bind_front_handler(&Session::OnBody, shared_from_this());
  if (to_file_) return http::async_read(stream_, buffer_, *to_file_, std::move(done));
  http::async_read(stream_, buffer_, *in_memory_, std::move(done));
}

// I/O thread: the whole request is here.
void Session::OnBody(beast::error_code ec, std::size_t) {
  WEB_ASSERT_IO_THREAD();
  if (ClientWentAway(ec)) return DoClose();
  if (ec == http::error::body_limit) return RefuseRequest(413, "Request body too large");
  if (ec) return Refuse(400, "400 Bad Request");
  if (to_file_) {
    auto message = to_file_->release();
    to_file_.reset();
    HttpRequest request(std::move(message.base()));
    return Serve(std::move(request), std::exchange(body_file_, std::nullopt), false);
  }
  HttpRequest request = in_memory_->release();
  in_memory_.reset();
  Serve(std::move(request), std::nullopt, false);
}

// The request's whole chain runs on the handler pool for its method, and so
// does sending its answer: nothing else is in flight on the connection
// meanwhile, and handing the answer back to an I/O thread would cost a thread
// wake-up on every request. A body file is removed once the answer is on its way.
// The body's part of the allowance is given back once the handler is done.
void Session::Serve(HttpRequest request, std::optional<util::TempFile> body_file, bool close_after) {
  boost::asio::thread_pool& pool = handlers_.For(request.method());
  boost::asio::post(pool, [self = shared_from_this(), request = std::move(request), body_file = std::move(body_file),
                           share = std::move(body_share_), close_after]() mutable {
    assert(self->handlers_.For(request.method()).get_executor().running_in_this_thread());
    Response response = self->engine_.Serve(request, self->peer_, body_file ? body_file->path() : "");
    response.close = response.close || close_after;
    share.reset();
    self->Answer(std::move(response), std::move(request));
  });
}

// Handler thread: the three kinds of answer.
void Session::Answer(Response response, HttpRequest request) {
  WEB_ASSERT_NOT_IO_THREAD();
  bool keep_alive = request.keep_alive() && !response.close;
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
// the pool for writes.
void Session::HandOver(Response response, HttpRequest request) {
  auto strand = stream_.get_executor();
  beast::error_code ec;
  stream_.socket().non_blocking(false, ec);
  UpgradedConnection connection{std::move(stream_), std::move(request), std::move(buffer_),
                                std::move(response.headers), handlers_.writes.get_executor(), std::move(slot_)};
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
    pending_ = outgoing;
    return boost::asio::post(stream_.get_executor(), [self = shared_from_this(), outgoing, keep_alive] {
      http::async_write(self->stream_, outgoing->serializer,
                        beast::bind_front_handler(&Session::OnWrite, self, !keep_alive));
    });
  }
  OnWrite(!keep_alive, ec, 0);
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
  body_share_.reset();
  Response response = engine_.Refuse(request, peer_, status, error);
  SendBody(std::move(response), false, request.method() == http::verb::head);
}

void Session::OnWrite(bool close, beast::error_code ec, std::size_t) {
  pending_.reset();
  if (ec || close) return DoClose();
  DoReadHeader();
}

// The answer is out: say so, then read and drop what the client still
// sends for a while, since closing with unread input would reset the
// connection and could destroy the answer on its way.
void Session::DoClose() {
  in_memory_.reset();
  to_file_.reset();
  body_share_.reset();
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

}  // namespace web
