#pragma once
// A small real HTTP client for tests: one request per connection.
#include <string>
#include <utility>
#include <vector>

namespace support {

struct HttpResponse {
  int status = 0;
  std::vector<std::pair<std::string, std::string>> headers;
  std::string body;

  // The first header of that name (case-insensitive), or "".
  std::string Header(const std::string& name) const;
  std::vector<std::string> Headers(const std::string& name) const;
};

using Headers = std::vector<std::pair<std::string, std::string>>;

HttpResponse Request(unsigned short port, const std::string& method, const std::string& target,
                     const std::string& body = "", const Headers& headers = {});

// Sends raw bytes and returns everything the server writes back until it
// closes the connection (or the timeout passes).
std::string RawExchange(unsigned short port, const std::string& bytes, int timeout_ms = 2000);

}  // namespace support
