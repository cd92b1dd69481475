#pragma once
// What the fuzz targets share: a check that stops the run with a message
// when a property of the code under test does not hold (libFuzzer then
// saves the input), reading the input as text, splitting it at its first
// line feed, and the UTF-8 property of texts the readers hand on.
#include <cstdio>
#include <cstdlib>
#include <string_view>
#include <utility>

#include "json/utf8.h"

#define FUZZ_CHECK(condition)                                                              \
  do {                                                                                     \
    if (!(condition)) {                                                                    \
      std::fprintf(stderr, "%s:%d: property failed: %s\n", __FILE__, __LINE__, #condition); \
      std::abort();                                                                        \
    }                                                                                      \
  } while (0)

namespace fuzz {

inline std::string_view AsText(const unsigned char* data, std::size_t size) {
  return {reinterpret_cast<const char*>(data), size};
}

// The text before the first "\n" and the text after it (all of it, and an
// empty rest, when there is none).
inline std::pair<std::string_view, std::string_view> SplitFirstLine(std::string_view text) {
  const std::size_t lf = text.find('\n');
  if (lf == std::string_view::npos) return {text, {}};
  return {text.substr(0, lf), text.substr(lf + 1)};
}

// Whether the text is valid UTF-8 (replacing invalid bytes changes nothing).
inline bool IsValidUtf8(std::string_view text) { return json::SanitizeUtf8(text) == text; }

}  // namespace fuzz
