#include "web/session.h"

#include <boost/asio/post.hpp>
#include <boost/beast/version.hpp>

#include <ctime>

namespace web {

namespace beast = boost::beast;
namespace http = beast::http;

namespace {

constexpr std::size_t kBodyLimit = 64 * 1024 * 1024;

// HTTP's date form, e.g. "Sat, 09 Mar 2024 14:05:07 GMT"; each thread
// formats it once a second.
const std::string& HttpDate() {
  thread_local std::time_t formatted_at = -1;
  thread_local std::string text;
  std::time_t now = std::time(nullptr);
  if (now != formatted_at) {
    std::tm tm;
    gmtime_r(&now, &tm);
    char buf[64];
    std::strftime(buf, sizeof buf, "%a, %d %b %Y %H:%M:%S GMT", &tm);
    text = buf;
    formatted_at = now;
  }
  return text;
}

// A message body framed by anything but a single "chunked" coding on
// HTTP/1.1 is refused: the parser would take such a message to have no body,
// and the bytes that follow could pass for another request.
bool AcceptableTransferEncoding(const HttpRequest& req) {
  auto range = req.equal_range(http::field::transfer_encoding);
  if (range.first == range.second) return true;
  if (req.version() < 11) return false;
  if (std::next(range.first) != range.second) return false;
  return beast::iequals(range.first->value(), "chunked");
}

Response PlainError(int status, std::string text) {
  Response r;
  r.status = status;
  r.headers.emplace_back("Content-Type", "text/plain; charset=utf-8");
  r.body = std::move(text);
  r.close = true;
  return r;
}

}  // namespace

Session::Session(boost::asio::ip::tcp::socket socket, const Engine& engine, boost::asio::thread_pool& handlers)
    : stream_(std::move(socket)), engine_(engine), handlers_(handlers) {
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
  DoRead();
}

void Session::DoRead() {
  parser_.emplace();
  parser_->body_limit(kBodyLimit);
  http::async_read(stream_, buffer_, *parser_, beast::bind_front_handler(&Session::OnRead, shared_from_this()));
}

void Session::OnRead(beast::error_code ec, std::size_t) {
  if (ec == http::error::end_of_stream || ec == boost::asio::error::eof ||
      ec == boost::asio::error::connection_reset || ec == boost::asio::error::operation_aborted) {
    return DoClose();
  }
  if (ec == http::error::body_limit) return DoWrite(PlainError(413, "413 Request Entity Too Large"), false, false);
  if (ec) return DoWrite(PlainError(400, "400 Bad Request"), false, false);
  HttpRequest request = parser_->release();
  if (!AcceptableTransferEncoding(request)) return DoWrite(PlainError(400, "400 Bad Request"), false, false);
  Serve(std::move(request));
}

// The request's whole chain runs on the handler pool, and so does sending
// its answer: nothing else is in flight on the connection meanwhile, and
// handing the answer back to an I/O thread would cost a thread wake-up on
// every request.
void Session::Serve(HttpRequest request) {
  boost::asio::post(handlers_, [self = shared_from_this(), request = std::move(request)]() mutable {
    Response response = self->engine_.Serve(request, self->peer_);
    bool keep_alive = request.keep_alive() && !response.close;
    bool head = request.method() == http::verb::head;
    self->DoWrite(std::move(response), keep_alive, head);
  });
}

// Sends what the socket takes at once; a client that reads slowly gets the
// rest from the I/O side, so no handler thread ever waits for a client.
void Session::DoWrite(Response response, bool keep_alive, bool head) {
  auto outgoing = std::make_shared<Outgoing>();
  auto& message = outgoing->message;
  message.version(11);
  message.result(static_cast<unsigned>(response.status));
  for (auto& [name, value] : response.headers) message.insert(name, value);
  message.set(http::field::date, HttpDate());
  message.keep_alive(keep_alive);
  std::size_t length = response.body.size();
  message.body() = head ? std::string() : std::move(response.body);
  message.content_length(length);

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

void Session::OnWrite(bool close, beast::error_code ec, std::size_t) {
  pending_.reset();
  if (ec || close) return DoClose();
  DoRead();
}

void Session::DoClose() {
  beast::error_code ec;
  stream_.socket().shutdown(boost::asio::ip::tcp::socket::shutdown_send, ec);
}

}  // namespace web
