#pragma once
// Decoding of request targets and query strings.
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace web {

// Percent-decoding of a path; nullopt for a malformed escape.
std::optional<std::string> DecodePath(std::string_view raw);

// A decoded path as it travels on the wire: every byte but letters, digits,
// "/" and -._~!$&'()*+,;=:@ percent-encoded ("%0D" for a carriage return).
std::string EncodePath(std::string_view path);

// Percent- and plus-decoding of a query component; nullopt when malformed.
std::optional<std::string> DecodeQueryComponent(std::string_view raw);

// key=value pairs in order. Pairs with a malformed escape or a ";" are
// skipped, as the standard library of URLs does.
std::vector<std::pair<std::string, std::string>> ParseQuery(std::string_view raw);

}  // namespace web
