/*
 * Parses a Redis address in one pass without connecting or looking anything up. ParseRedisUrl cuts
 * the text at the first slash, reads the database after it, then splits what precedes it at the
 * last @ into credentials and host. The readers return an empty string on success or the reason
 * for refusal, which ends the parse. Fields filled before a failure stay in the result, so check
 * error before using address.
 */
#include "chat/redis_url.h"

#include <charconv>
#include <optional>

namespace chat {

namespace {

constexpr std::string_view kScheme = "redis://";

// A whole decimal number no larger than `most`, or nothing.
std::optional<unsigned> Number(std::string_view text, unsigned most) {
  unsigned value = 0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  // The end check refuses trailing text such as "6379x"; a number too large for unsigned shows up
  // in ec.
  if (text.empty() || ec != std::errc() || end != text.data() + text.size() || value > most) return std::nullopt;
  return value;
}

int HexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// The text with its %XX escapes decoded, or nothing when one is broken.
std::optional<std::string> Unescape(std::string_view text) {
  std::string out;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] != '%') {
      out += text[i];
      continue;
    }
    // Both digits must be present: "%4" at the end has i + 2 equal to the size and is refused.
    if (i + 2 >= text.size()) return std::nullopt;
    int high = HexDigit(text[i + 1]), low = HexDigit(text[i + 2]);
    if (high < 0 || low < 0) return std::nullopt;
    // For "%40" the digits are 4 and 0, giving 64, the character @.
    out += static_cast<char>(high * 16 + low);
    i += 2;
  }
  return out;
}

// "user:password" or ":password".
std::string ReadCredentials(std::string_view userinfo, RedisAddress& address) {
  // Splits at the first colon, before decoding, so "u:a:b" has the password "a:b" and a colon
  // inside the user must be written %3A.
  std::size_t colon = userinfo.find(':');
  if (colon == std::string_view::npos) return "credentials without a colon (:password@ or user:password@)";
  std::string_view user = userinfo.substr(0, colon);
  std::string_view password = userinfo.substr(colon + 1);
  auto u = Unescape(user), p = Unescape(password);
  if (!u || !p) return "a broken %-escape in the user or password";
  if (p->empty()) return "a user without a password";
  address.user = *u;
  address.password = *p;
  return "";
}

// "host", "host:port", "[v6]" or "[v6]:port".
std::string ReadHostAndPort(std::string_view text, RedisAddress& address) {
  // Stays empty when no port is given, which leaves the default in address.port.
  std::string_view port;
  if (text.starts_with('[')) {
    std::size_t close = text.find(']');
    if (close == std::string_view::npos) return "an IPv6 host without its closing bracket";
    address.host = text.substr(1, close - 1);
    std::string_view rest = text.substr(close + 1);
    if (!rest.empty() && !rest.starts_with(':')) return "text after the bracketed host";
    if (!rest.empty()) port = rest.substr(1);
    // Without this check, "[::1]:" would pass as having no port.
    if (rest == ":") return "an empty port";
  } else {
    // An IPv6 address without brackets fails: "::1" leaves an empty host, and "fe80::1" leaves
    // ":1" as its port.
    std::size_t colon = text.find(':');
    address.host = text.substr(0, colon);
    if (colon != std::string_view::npos) {
      port = text.substr(colon + 1);
      if (port.empty()) return "an empty port";
    }
  }
  if (address.host.empty()) return "no host";
  if (!port.empty()) {
    auto number = Number(port, 65535);
    if (!number || *number == 0) return "a port that is not a number from 1 to 65535";
    address.port = static_cast<std::uint16_t>(*number);
  }
  return "";
}

}  // namespace

RedisAddressOrError ParseRedisUrl(std::string_view url) {
  RedisAddressOrError out;
  auto fail = [&](std::string why) {
    out.error = why + "; expected redis://[[user]:password@]host[:port][/db]";
    return out;
  };
  if (!url.starts_with(kScheme)) return fail("not a redis:// address");
  std::string_view rest = url.substr(kScheme.size());
  // Applies to the whole address, so a password holding one of these characters must escape it, as
  // %23 for #.
  if (rest.find_first_of("?# \t\r\n") != std::string_view::npos) return fail("query, fragment or blanks in it");

  std::size_t slash = rest.find('/');
  std::string_view authority = rest.substr(0, slash);
  if (slash != std::string_view::npos) {
    std::string_view db = rest.substr(slash + 1);
    // A lone trailing slash keeps database 0.
    if (!db.empty()) {
      auto number = Number(db, 1'000'000);
      if (!number) return fail("a database that is not a whole number");
      out.address.db = *number;
    }
  }
  // The last @ separates the host, so a password may contain a bare @, but a slash in it must be
  // %2F.
  std::size_t at = authority.rfind('@');
  if (at != std::string_view::npos) {
    if (auto why = ReadCredentials(authority.substr(0, at), out.address); !why.empty()) return fail(why);
    authority = authority.substr(at + 1);
  }
  if (auto why = ReadHostAndPort(authority, out.address); !why.empty()) return fail(why);
  return out;
}

}  // namespace chat
