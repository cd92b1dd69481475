/*
 * Turns a Range header into an offset and length by narrowing views of its text: the unit, the
 * dash, then the numbers. Malformed text falls back to the whole content; only a well-formed range
 * that selects no byte is unsatisfiable.
 */
#include "web/byte_range.h"

#include <charconv>
#include <optional>

namespace web {

namespace {

std::string_view Trim(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
  return s;
}

// Digits only, no sign, within 64 bits.
std::optional<std::uint64_t> Number(std::string_view s) {
  if (s.empty()) return std::nullopt;
  std::uint64_t v = 0;
  auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
  // The end check refuses trailing text such as "5x".
  if (ec != std::errc() || end != s.data() + s.size()) return std::nullopt;
  return v;
}

// Both positions are inclusive, so 0 to 499 has length 500; needs first <= last.
ByteRange Part(std::uint64_t first, std::uint64_t last) {
  return {ByteRange::Kind::kPart, first, last - first + 1};
}

}  // namespace

ByteRange ParseByteRange(std::string_view header, std::uint64_t size) {
  const ByteRange whole;
  header = Trim(header);
  if (!header.starts_with("bytes=")) return whole;
  std::string_view range = Trim(header.substr(6));
  if (range.find(',') != std::string_view::npos) return whole;
  std::size_t dash = range.find('-');
  if (dash == std::string_view::npos) return whole;
  std::string_view first_text = Trim(range.substr(0, dash)), last_text = Trim(range.substr(dash + 1));
  if (first_text.empty()) {  // the final `suffix` bytes
    auto suffix = Number(last_text);
    if (!suffix) return whole;
    if (*suffix == 0 || size == 0) return {ByteRange::Kind::kUnsatisfiable};
    // A suffix longer than the content means all of it: 500 of 200 bytes gives 0 to 199.
    std::uint64_t n = *suffix < size ? *suffix : size;
    return Part(size - n, size - 1);
  }
  auto first = Number(first_text);
  if (!first) return whole;
  std::optional<std::uint64_t> last;
  if (!last_text.empty()) {
    last = Number(last_text);
    if (!last || *last < *first) return whole;
  }
  // Also catches an empty content, so size - 1 below cannot wrap.
  if (*first >= size) return {ByteRange::Kind::kUnsatisfiable};
  return Part(*first, last && *last < size - 1 ? *last : size - 1);
}

}  // namespace web
