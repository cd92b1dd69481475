#pragma once
// Where the chat relay finds Redis: REDIS_URL, read as
// redis://[[user]:password@]host[:port][/db] (port 6379 and db 0 unless
// given; a host in brackets for an IPv6 address; user and password may hold
// %XX escapes).
#include <cstdint>
#include <string>
#include <string_view>

namespace chat {

struct RedisAddress {
  std::string host;
  std::uint16_t port = 6379;
  std::string user;      // empty: AUTH with the password alone
  std::string password;  // empty: no AUTH
  unsigned db = 0;

  bool operator==(const RedisAddress&) const = default;
};

struct RedisAddressOrError {
  RedisAddress address;
  std::string error;  // empty when the text was usable; never repeats the password
};

RedisAddressOrError ParseRedisUrl(std::string_view url);

}  // namespace chat
