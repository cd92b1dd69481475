#pragma once
// The bounds every connection is held to: how long a request's head and body
// may take to arrive, how long a kept-alive connection may sit idle, how long
// an answer may wait for the client to take more of it, and how many bytes
// of request bodies all connections together may hold in memory and on disk.
// Each is a setting (EdgeLimitsFromEnvironment), so tests can make them short.
#include <chrono>
#include <cstdint>
#include <string>

namespace web {

struct EdgeLimits {
  using Duration = std::chrono::milliseconds;

  // From a request's first byte (or the connection's start) to its last header line.
  Duration head = std::chrono::seconds(60);
  // While a body is read: without any of it arriving.
  Duration body_idle = std::chrono::seconds(60);
  // From a request's first byte to its body's last.
  Duration request = std::chrono::minutes(15);
  // A kept-alive connection between an answer and the next request.
  Duration keep_alive = std::chrono::seconds(75);
  // An answer the client takes none of.
  Duration send_idle = std::chrono::seconds(60);

  // Bytes of request bodies held in memory across all connections.
  std::uint64_t body_memory = 32ull * 1024 * 1024;
  // Bytes of request bodies streamed to disk across all connections.
  std::uint64_t upload_disk = 1024ull * 1024 * 1024;

  // How often a connection's clock is looked at: the shortest of the time
  // bounds, so that none of them is passed by more than that.
  Duration CheckPeriod() const;

  bool operator==(const EdgeLimits&) const = default;
};

// The defaults above, each replaced by its environment variable when that is
// set to a positive whole number: HTTP_HEAD_TIMEOUT, HTTP_BODY_TIMEOUT,
// HTTP_REQUEST_TIMEOUT, HTTP_KEEPALIVE_TIMEOUT and HTTP_SEND_TIMEOUT in
// seconds, BODY_MEMORY_LIMIT and UPLOAD_DISK_LIMIT in bytes. Anything else
// is refused with a message naming the variable.
struct EdgeLimitsOrError {
  EdgeLimits limits;
  std::string error;  // empty when every setting was usable
};
EdgeLimitsOrError EdgeLimitsFromEnvironment();

}  // namespace web
