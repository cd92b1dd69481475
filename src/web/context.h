#pragma once
// One request on its way through the outer steps, the route's chain and the
// handler: what was asked, who asks (once authenticated), and the answer.
#include <boost/asio/any_io_executor.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/core/tcp_stream.hpp>
#include <boost/beast/http.hpp>

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "web/file_range_body.h"

namespace web {

class Drain;

using HttpRequest = boost::beast::http::request<boost::beast::http::string_body>;

// The caller, as the authentication step recorded it.
struct Identity {
  std::uint64_t user_id = 0;
  std::string email;
  std::string role;
};

using HeaderList = std::vector<std::pair<std::string, std::string>>;

// A connection that a handler took over, with what the HTTP side knew of it.
struct UpgradedConnection {
  boost::beast::tcp_stream stream;
  HttpRequest request;
  boost::beast::flat_buffer buffer;        // bytes the client sent after the request, if any
  HeaderList headers;                      // headers the chain set for the answer (e.g. cross-origin)
  boost::asio::any_io_executor handlers;   // the handler pool for writes, for work that may block
  std::shared_ptr<void> slot;              // hold while the connection is open: its place among the server's connections
  Drain* drain = nullptr;                  // the server's drain, for the taker to join (none outside a server)
};

// Takes a connection over. Called once, on an I/O thread, within the
// connection's strand (the stream's executor) after the answer to every
// earlier request on the connection was sent; it must not block. Work that
// may block (the database) goes to `handlers`.
using UpgradeHandler = std::function<void(UpgradedConnection)>;

// What a part of a body written as it is made says of the rest.
enum class StreamStep { kMore, kDone, kFailed };
// Makes the next part of such a body: appends it to `out` (nothing at all is
// fine) and says whether more follows, this was the last, or making it
// failed (the connection then ends without the rest). Each call runs on the
// handler pool of the request, once the previous part was taken by the
// client, so it may read the database and holds memory for one part only.
using StreamProducer = std::function<StreamStep(std::string& out)>;

// An answer is one of four kinds: an in-memory body, a file streamed from
// disk (`file`), a body made and sent in parts (`stream`, chunked), or the
// connection handed over (`upgrade`).
struct Response {
  enum class Kind { kBody, kFile, kStream, kUpgrade };

  int status = 200;
  HeaderList headers;
  std::string body;
  std::optional<FileRangeBody::value_type> file;
  StreamProducer stream;
  UpgradeHandler upgrade;
  bool close = false;  // close the connection after this answer

  Kind kind() const {
    return upgrade ? Kind::kUpgrade : file ? Kind::kFile : stream ? Kind::kStream : Kind::kBody;
  }
};

class Context {
 public:
  Context(const HttpRequest& request, std::string path, std::string raw_query, std::string peer,
          std::filesystem::path body_file = {});

  // What was asked.
  std::string_view Method() const { return method_; }
  const std::string& Path() const { return path_; }        // decoded
  const std::string& RawQuery() const { return raw_query_; }
  std::string_view Header(std::string_view name) const;   // first field of that name, or ""
  const std::string& Body() const { return request_.body(); }
  // On a route whose body is streamed to disk, the file holding it (removed
  // once the answer is sent); Body() is then empty. Empty on other routes.
  const std::filesystem::path& BodyFile() const { return body_file_; }
  const HttpRequest& Request() const { return request_; }
  const std::string& Peer() const { return peer_; }

  // The first value of a query parameter, decoded; "" when absent.
  std::string Query(std::string_view key) const;
  // A path parameter's text ("" when the route has no such parameter).
  std::string_view Param(std::string_view name) const;
  std::vector<std::pair<std::string, std::string>>& Params() { return params_; }

  // The caller; empty on routes without the authentication step.
  std::optional<Identity> identity;

  // Answering. The first answer ends the chain.
  void JSON(int status, std::string body);
  void Error(int status, std::string_view text);    // {"error":text}
  void Message(int status, std::string_view text);  // {"message":text}
  void Text(int status, std::string_view content_type, std::string body);
  void Status(int status);  // empty body
  // Bytes of an open file as the body: `file.length` bytes from `file.offset`.
  void File(int status, FileRangeBody::value_type file);
  // A body made part by part while the client takes it (see StreamProducer).
  void Stream(int status, std::string_view content_type, StreamProducer next);
  // Hands the connection over once this handler returns (see UpgradeHandler).
  void Upgrade(UpgradeHandler take_over);
  void SetHeader(std::string name, std::string value);
  void AddHeader(std::string name, std::string value);
  bool Answered() const { return answered_; }

  Response& response() { return response_; }
  // Errors attached by steps, written under the request's log line.
  std::vector<std::string> errors;

 private:
  void Answer(int status);

  const HttpRequest& request_;
  std::string method_;
  std::string path_;
  std::string raw_query_;
  std::string peer_;
  std::filesystem::path body_file_;
  std::vector<std::pair<std::string, std::string>> params_;
  mutable std::optional<std::vector<std::pair<std::string, std::string>>> query_;
  Response response_;
  bool answered_ = false;
};

// A step of a route's chain: it answers (and so stops the chain) or passes.
using Step = std::function<void(Context&)>;
using Chain = std::vector<Step>;

// The answer for a path that names nothing: 404 with the plain text
// "404 page not found".
void AnswerNotFound(Context& c);

}  // namespace web
