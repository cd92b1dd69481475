#pragma once
// One request on its way through the outer steps, the route's chain and the
// handler: what was asked, who asks (once authenticated), and the answer.
#include <boost/beast/http.hpp>

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace web {

using HttpRequest = boost::beast::http::request<boost::beast::http::string_body>;

// The caller, as the authentication step recorded it.
struct Identity {
  std::uint64_t user_id = 0;
  std::string email;
  std::string role;
};

struct Response {
  int status = 200;
  std::vector<std::pair<std::string, std::string>> headers;
  std::string body;
  bool close = false;  // close the connection after this answer
};

class Context {
 public:
  Context(const HttpRequest& request, std::string path, std::string raw_query, std::string peer);

  // What was asked.
  std::string_view Method() const { return method_; }
  const std::string& Path() const { return path_; }        // decoded
  const std::string& RawQuery() const { return raw_query_; }
  std::string_view Header(std::string_view name) const;   // first field of that name, or ""
  const std::string& Body() const { return request_.body(); }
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
  void SetHeader(std::string name, std::string value);
  void AddHeader(std::string name, std::string value);
  bool Answered() const { return answered_; }

  Response& response() { return response_; }
  // Errors attached by steps, written under the request's log line.
  std::vector<std::string> errors;

 private:
  const HttpRequest& request_;
  std::string method_;
  std::string path_;
  std::string raw_query_;
  std::string peer_;
  std::vector<std::pair<std::string, std::string>> params_;
  mutable std::optional<std::vector<std::pair<std::string, std::string>>> query_;
  Response response_;
  bool answered_ = false;
};

// A step of a route's chain: it answers (and so stops the chain) or passes.
using Step = std::function<void(Context&)>;
using Chain = std::vector<Step>;

}  // namespace web
