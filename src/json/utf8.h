#pragma once
// UTF-8 decoding shared by the JSON writer, the body reader and validation.
// A byte that does not start a valid sequence (bad lead byte, missing or bad
// continuation byte, overlong form, surrogate, above U+10FFFF) is invalid on
// its own: decoding moves on by that one byte, as Go's utf8.DecodeRune does.
#include <cstddef>
#include <string>
#include <string_view>

namespace json {

// Decodes the sequence at s[i] (i < s.size()). Returns its length in bytes
// (1 to 4) and stores the code point, or returns 0 for an invalid byte.
std::size_t DecodeUtf8(std::string_view s, std::size_t i, char32_t& cp);

// s with each invalid byte replaced by U+FFFD (EF BF BD).
std::string SanitizeUtf8(std::string_view s);

// Number of code points, an invalid byte counting as one.
std::size_t CountCodePoints(std::string_view s);

}  // namespace json
