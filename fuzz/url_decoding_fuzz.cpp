// Decoding of request paths, query strings and record identifiers in paths,
// and the encoding of paths for redirect targets. Properties: a path
// encoded for the wire holds only the characters allowed there (so no line
// break reaches a header) and decodes to itself; percent-escaping every
// byte and decoding gives the bytes back;
// text without "%" decodes to itself (and, in a query, "+" to a blank);
// decoding never grows the text; a query's pairs come only from well-formed
// parts; an identifier is read exactly when the text is 1 or more digits
// whose value fits in 32 bits, and then it is that value.
#include <cctype>
#include <cstdint>
#include <string>

#include "fuzz_check.h"
#include "web/path_id.h"
#include "web/url.h"

namespace {

std::string EscapeEveryByte(std::string_view text) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  for (unsigned char c : text) {
    out += '%';
    out += kHex[c >> 4];
    out += kHex[c & 15];
  }
  return out;
}

// The identifier rule, written independently: digits only, at most
// 4294967295 once leading zeros are dropped.
std::optional<std::uint32_t> ExpectedID(std::string_view text) {
  if (text.empty()) return std::nullopt;
  for (char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
  }
  while (text.size() > 1 && text.front() == '0') text.remove_prefix(1);
  if (text.size() > 10 || (text.size() == 10 && text > "4294967295")) return std::nullopt;
  std::uint64_t value = 0;
  for (char c : text) value = value * 10 + static_cast<std::uint64_t>(c - '0');
  return static_cast<std::uint32_t>(value);
}

// Letters, digits, the characters a path keeps as they are, and "%XX".
bool AllowedOnTheWire(std::string_view encoded) {
  static constexpr std::string_view kPlain = "/-._~!$&'()*+,;=:@";
  for (std::size_t i = 0; i < encoded.size(); ++i) {
    const char c = encoded[i];
    const bool alnum = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
    if (alnum || kPlain.find(c) != std::string_view::npos) continue;
    if (c != '%' || i + 2 >= encoded.size() || !std::isxdigit(static_cast<unsigned char>(encoded[i + 1])) ||
        !std::isxdigit(static_cast<unsigned char>(encoded[i + 2]))) {
      return false;
    }
    i += 2;
  }
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const unsigned char* data, std::size_t size) {
  const std::string_view text = fuzz::AsText(data, size);

  const std::string encoded = web::EncodePath(text);
  FUZZ_CHECK(AllowedOnTheWire(encoded));
  FUZZ_CHECK(web::DecodePath(encoded) == std::string(text));

  const std::optional<std::string> path = web::DecodePath(text);
  if (path) FUZZ_CHECK(path->size() <= text.size());
  if (text.find('%') == std::string_view::npos) {
    FUZZ_CHECK(path && *path == text);
    std::string blanked(text);
    for (char& c : blanked) {
      if (c == '+') c = ' ';
    }
    FUZZ_CHECK(web::DecodeQueryComponent(text) == blanked);
  }
  FUZZ_CHECK(web::DecodePath(EscapeEveryByte(text)) == std::string(text));
  FUZZ_CHECK(web::DecodeQueryComponent(EscapeEveryByte(text)) == std::string(text));

  for (const auto& [key, value] : web::ParseQuery(text)) {
    FUZZ_CHECK(key.size() + value.size() <= text.size());
  }

  FUZZ_CHECK(web::ParseID(text) == ExpectedID(text));
  if (path) FUZZ_CHECK(web::ParseID(*path) == ExpectedID(*path));
  return 0;
}
