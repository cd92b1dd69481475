/*
 * Builds the log entry for a handled request and writes it to standard output in one call.
 * LogRequest reads the response and the context, and pads the fields that vary in length so that
 * the columns line up. FormatLatency shortens the duration, ClientAddress picks the client from
 * headers or the connection, and QuoteForLog escapes the path. Colours are added only when
 * standard output is a terminal.
 */
#include "web/request_log.h"

#include <unistd.h>

#include <cctype>
#include <cstdio>

#include "json/utf8.h"
#include "util/log.h"
#include "util/time.h"

namespace web {

namespace {

constexpr std::int64_t kMicro = 1'000, kMilli = 1'000'000, kSecond = 1'000'000'000, kMinute = 60 * kSecond;

// v / 10^digits with the fraction's trailing zeros dropped.
std::string Fraction(std::int64_t v, int digits) {
  std::int64_t unit = 1;
  for (int i = 0; i < digits; ++i) unit *= 10;
  std::string out = std::to_string(v / unit);
  std::int64_t frac = v % unit;
  if (frac == 0) return out;
  std::string f = std::to_string(frac);
  // Puts back the zeros that to_string drops: 1050000 with 6 digits leaves 50000, which becomes
  // 050000 and then 05, giving 1.05.
  f.insert(0, static_cast<std::size_t>(digits) - f.size(), '0');
  while (!f.empty() && f.back() == '0') f.pop_back();
  return out + "." + f;
}

// Width counts characters, not bytes, because the µ of a latency takes two bytes: "250µs" is 6
// bytes but 5 characters, so width 8 adds 3 blanks.
std::string PadLeft(const std::string& s, std::size_t width) {
  std::size_t n = json::CountCodePoints(s);
  return n >= width ? s : std::string(width - n, ' ') + s;
}

std::string PadRight(std::string s, std::size_t width) {
  if (s.size() < width) s.append(width - s.size(), ' ');
  return s;
}

const char* StatusColor(int status) {
  if (status >= 200 && status < 300) return "\033[97;42m";
  if (status >= 300 && status < 400) return "\033[90;47m";
  if (status >= 400 && status < 500) return "\033[90;43m";
  return "\033[97;41m";
}

const char* MethodColor(std::string_view method) {
  if (method == "GET") return "\033[97;44m";
  if (method == "POST") return "\033[97;46m";
  if (method == "PUT") return "\033[90;43m";
  if (method == "DELETE") return "\033[97;41m";
  if (method == "PATCH") return "\033[97;42m";
  if (method == "HEAD") return "\033[97;45m";
  return "\033[90;47m";
}

// Tests the characters, not the form of the address. This keeps blanks and line breaks from a
// client's header out of the log line.
bool IsAddress(std::string_view s) {
  if (s.empty()) return false;
  for (char c : s)
    if (!(std::isxdigit(static_cast<unsigned char>(c)) || c == '.' || c == ':')) return false;
  return true;
}

std::string_view Trim(std::string_view s) {
  while (!s.empty() && s.front() == ' ') s.remove_prefix(1);
  while (!s.empty() && s.back() == ' ') s.remove_suffix(1);
  return s;
}

std::string PeerHost(const std::string& peer) {
  if (!peer.empty() && peer.front() == '[') return peer.substr(1, peer.find(']') - 1);
  std::size_t colon = peer.rfind(':');
  return colon == std::string::npos ? peer : peer.substr(0, colon);
}

}  // namespace

std::string FormatLatency(std::chrono::nanoseconds took) {
  std::int64_t ns = took.count();
  // The digits are cut off, not rounded: 1234567 ns loses 4567 and prints as 1.23ms, and 1239999
  // ns does as well.
  if (ns > kMinute) ns -= ns % (10 * kSecond);
  else if (ns > kSecond) ns -= ns % (10 * kMilli);
  else if (ns > kMilli) ns -= ns % (10 * kMicro);
  if (ns == 0) return "0s";
  if (ns < kMicro) return std::to_string(ns) + "ns";
  if (ns < kMilli) return Fraction(ns, 3) + "\xC2\xB5s";
  if (ns < kSecond) return Fraction(ns, 6) + "ms";
  std::int64_t hours = ns / (60 * kMinute), minutes = ns / kMinute % 60;
  std::string seconds = Fraction(ns % kMinute, 9) + "s";
  if (hours > 0) return std::to_string(hours) + "h" + std::to_string(minutes) + "m" + seconds;
  if (minutes > 0) return std::to_string(minutes) + "m" + seconds;
  return seconds;
}

std::string QuoteForLog(std::string_view s) {
  std::string out = "\"";
  for (std::size_t i = 0; i < s.size();) {
    char32_t cp;
    std::size_t len = json::DecodeUtf8(s, i, cp);
    // A length of 0 marks bytes that are not valid UTF-8. Just one byte is escaped and skipped, so
    // valid text after it stays readable.
    if (len == 0) {
      char buf[8];
      std::snprintf(buf, sizeof buf, "\\x%02x", static_cast<unsigned char>(s[i]));
      out += buf;
      ++i;
      continue;
    }
    switch (cp) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\a': out += "\\a"; break;
      case '\b': out += "\\b"; break;
      case '\f': out += "\\f"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      case '\v': out += "\\v"; break;
      default:
        // Other control characters become hex, so an escape byte in a path shows as \x1b and does
        // not reach the terminal.
        if (cp < 0x20 || cp == 0x7f) {
          char buf[8];
          std::snprintf(buf, sizeof buf, "\\x%02x", static_cast<unsigned>(cp));
          out += buf;
        } else {
          out.append(s.substr(i, len));
        }
    }
    i += len;
  }
  return out + "\"";
}

std::string ClientAddress(const Context& c) {
  for (std::string_view header : {"X-Forwarded-For", "X-Real-IP"}) {
    std::string_view value = c.Header(header);
    if (value.empty()) continue;
    std::string_view first = Trim(value.substr(0, value.find(',')));
    // A value that is no address does not end the search: the next header is tried, then the peer.
    if (IsAddress(first)) return std::string(first);
  }
  return PeerHost(c.Peer());
}

void LogRequest(Context& c, std::chrono::steady_clock::duration took) {
  static const bool colored = ::isatty(STDOUT_FILENO) == 1;
  const Response& r = c.response();
  std::string stamp = util::FormatLogStamp(util::Time::Now());
  // The separator after the ten-character date, at index 10, becomes " - ", as in 2024/03/09 -
  // 14:05:07.
  stamp.replace(10, 1, " - ");
  char status[8];
  std::snprintf(status, sizeof status, "%3d", r.status);
  std::string method(c.Method());
  std::string path = c.Path() + (c.RawQuery().empty() ? "" : "?" + c.RawQuery());
  const char* reset = colored ? "\033[0m" : "";
  std::string line = "[API] " + stamp + " |" + (colored ? StatusColor(r.status) : "") + " " + status + " " +
                     reset + "| " + PadLeft(FormatLatency(took), 8) + " | " + PadLeft(ClientAddress(c), 15) +
                     " |" + (colored ? MethodColor(method) : "") + " " + PadRight(method, 7) + " " + reset + " " +
                     QuoteForLog(path) + "\n";
  for (std::size_t i = 0; i < c.errors.size(); ++i) {
    char prefix[40];
    std::snprintf(prefix, sizeof prefix, "Error #%02zu: ", i + 1);
    line += prefix + c.errors[i] + "\n";
  }
  util::WriteStdout(line);
}

}  // namespace web
