#pragma once
// Base64url (RFC 4648, section 5) without "=" padding, as used in token
// segments.
#include <optional>
#include <string>
#include <string_view>

namespace util {

// Encodes bytes with the URL alphabet ("-" and "_"), no trailing "=".
std::string Base64UrlEncode(std::string_view bytes);

// Decodes unpadded base64url. Fails on any character outside the URL
// alphabet (a "=" included) and on a length that no encoding can have
// (a lone character in the last group).
std::optional<std::string> Base64UrlDecode(std::string_view text);

}  // namespace util
