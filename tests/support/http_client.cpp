#include "support/http_client.h"

#include <utility>
#include <boost/asio.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>

namespace support {

namespace beast = boost::beast;
namespace http = beast::http;
namespace asio = boost::asio;
using tcp = asio::ip::tcp;

std::string HttpResponse::Header(const std::string& name) const {
  for (const auto& [k, v] : headers)
    if (beast::iequals(k, name)) return v;
  return "";
}

std::vector<std::string> HttpResponse::Headers(const std::string& name) const {
  std::vector<std::string> out;
  for (const auto& [k, v] : headers)
    if (beast::iequals(k, name)) out.push_back(v);
  return out;
}

HttpResponse Request(unsigned short port, const std::string& method, const std::string& target,
                     const std::string& body, const Headers& headers) {
  asio::io_context io;
  beast::tcp_stream stream(io);
  stream.connect(tcp::endpoint(asio::ip::make_address("127.0.0.1"), port));
  http::request<http::string_body> req;
  req.method_string(method);
  req.target(target);
  req.version(11);
  req.set(http::field::host, "127.0.0.1:" + std::to_string(port));
  // insert() adds without replacing, so a name given twice is sent twice.
  for (const auto& [k, v] : headers) req.insert(k, v);
  req.body() = body;
  // Sets Content-Length. An empty POST or PUT gets "Content-Length: 0", while a GET without a body
  // gets no such field.
  if (!body.empty() || method == "POST" || method == "PUT") req.prepare_payload();
  http::write(stream, req);

  beast::flat_buffer buffer;
  http::response_parser<http::string_body> parser;
  parser.body_limit(256 * 1024 * 1024);
  // The answer to HEAD may announce a length but carries no body; without this the read would wait
  // for it.
  if (method == "HEAD") parser.skip(true);
  http::read(stream, buffer, parser);
  auto res = parser.release();
  HttpResponse out;
  out.status = static_cast<int>(res.result_int());
  for (const auto& field : res) out.headers.emplace_back(std::string(field.name_string()), std::string(field.value()));
  out.body = res.body();
  beast::error_code ec;
  stream.socket().shutdown(tcp::socket::shutdown_both, ec);
  return out;
}

std::string RawExchange(unsigned short port, const std::string& bytes, int timeout_ms) {
  asio::io_context io;
  beast::tcp_stream stream(io);
  stream.connect(tcp::endpoint(asio::ip::make_address("127.0.0.1"), port));
  asio::write(stream.socket(), asio::buffer(bytes));
  std::string out;
  char buf[4096];
  // Set once, so it bounds the whole exchange: with 2000 ms, a server sending something every 500
  // ms is still cut off after two seconds.
  stream.expires_after(std::chrono::milliseconds(timeout_ms));
  while (true) {
    beast::error_code ec;
    std::size_t n = 0;
    bool done = false;
    stream.async_read_some(asio::buffer(buf), [&](beast::error_code e, std::size_t got) {
      ec = e;
      n = got;
      done = true;
    });
    // run() leaves the context stopped once its work is done; without a restart the next run()
    // would return before the read completes.
    io.restart();
    io.run();
    if (!done || n == 0 || ec) {
      out.append(buf, n);
      break;
    }
    out.append(buf, n);
  }
  return out;
}

}  // namespace support
