/*
 * Decodes percent-escapes in paths and queries, and encodes paths again. Both decoders share one
 * loop and differ only in whether "+" means a space; a single bad escape fails the whole string.
 * Query strings are split before they are decoded, so an encoded separator stays part of its key
 * or value.
 */
#include "web/url.h"

#include <cctype>

namespace web {

namespace {

int HexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

std::optional<std::string> Decode(std::string_view raw, bool plus_is_space) {
  std::string out;
  out.reserve(raw.size());
  for (std::size_t i = 0; i < raw.size(); ++i) {
    char c = raw[i];
    if (c == '%') {
      // "%41" has two characters after the sign and gives 4 * 16 + 1 = 65, "A"; "%4" ends too
      // early and is refused.
      if (i + 2 >= raw.size()) return std::nullopt;
      int hi = HexValue(raw[i + 1]), lo = HexValue(raw[i + 2]);
      if (hi < 0 || lo < 0) return std::nullopt;
      out += static_cast<char>(hi * 16 + lo);
      // Decoded output is not scanned again: "%2541" gives "%41".
      i += 2;
    } else if (c == '+' && plus_is_space) {
      out += ' ';
    } else {
      out += c;
    }
  }
  return out;
}

}  // namespace

std::optional<std::string> DecodePath(std::string_view raw) { return Decode(raw, false); }

std::string EncodePath(std::string_view path) {
  static constexpr std::string_view kKept = "/-._~!$&'()*+,;=:@";
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  out.reserve(path.size());
  for (char ch : path) {
    // A negative char would be undefined for isalnum and would index kHex below 0.
    auto c = static_cast<unsigned char>(ch);
    if (std::isalnum(c) || kKept.find(ch) != std::string_view::npos) {
      out += ch;
    } else {
      out += '%';
      out += kHex[c >> 4];
      out += kHex[c & 0xF];
    }
  }
  return out;
}

std::optional<std::string> DecodeQueryComponent(std::string_view raw) { return Decode(raw, true); }

std::vector<std::pair<std::string, std::string>> ParseQuery(std::string_view raw) {
  std::vector<std::pair<std::string, std::string>> out;
  while (!raw.empty()) {
    std::size_t amp = raw.find('&');
    std::string_view part = raw.substr(0, amp);
    raw = amp == std::string_view::npos ? std::string_view() : raw.substr(amp + 1);
    if (part.empty() || part.find(';') != std::string_view::npos) continue;
    std::size_t eq = part.find('=');
    auto key = DecodeQueryComponent(part.substr(0, eq));
    // A part without "=" is a key with an empty value: "a=1&&b" gives a with "1" and b with "".
    auto value = DecodeQueryComponent(eq == std::string_view::npos ? std::string_view() : part.substr(eq + 1));
    if (!key || !value) continue;
    out.emplace_back(std::move(*key), std::move(*value));
  }
  return out;
}

}  // namespace web
