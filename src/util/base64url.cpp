/*
 * Converts bytes to unpadded URL-safe Base64 and back. Encoding turns three bytes into four
 * characters and a shorter tail into two or three; decoding collects six bits per character and
 * emits a byte whenever eight are there.
 */
#include "util/base64url.h"

#include <array>
#include <cstdint>

namespace util {
namespace {

constexpr std::string_view kAlphabet =
    "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";

constexpr int kInvalid = -1;

// Inverts kAlphabet at compile time; characters outside it keep kInvalid, and '=' is one of them,
// so padded text is refused.
constexpr std::array<int, 256> MakeDecodeTable() {
  std::array<int, 256> table{};
  table.fill(kInvalid);
  for (int i = 0; i < static_cast<int>(kAlphabet.size()); ++i) {
    table[static_cast<unsigned char>(kAlphabet[i])] = i;
  }
  return table;
}

constexpr std::array<int, 256> kDecodeTable = MakeDecodeTable();

}  // namespace

std::string Base64UrlEncode(std::string_view bytes) {
  std::string out;
  // The exact length, rounded up: 1 byte gives 6 / 3 = 2, 2 bytes give 10 / 3 = 3.
  out.reserve((bytes.size() * 4 + 2) / 3);
  std::size_t i = 0;
  for (; i + 3 <= bytes.size(); i += 3) {
    std::uint32_t group = static_cast<unsigned char>(bytes[i]) << 16 |
                          static_cast<unsigned char>(bytes[i + 1]) << 8 |
                          static_cast<unsigned char>(bytes[i + 2]);
    out += kAlphabet[(group >> 18) & 63];
    out += kAlphabet[(group >> 12) & 63];
    out += kAlphabet[(group >> 6) & 63];
    out += kAlphabet[group & 63];
  }
  const std::size_t rest = bytes.size() - i;
  if (rest == 0) return out;
  // Absent bytes count as zero bits: "M" (77) yields 19 and 16, so "TQ".
  std::uint32_t group = static_cast<unsigned char>(bytes[i]) << 16;
  if (rest == 2) group |= static_cast<unsigned char>(bytes[i + 1]) << 8;
  out += kAlphabet[(group >> 18) & 63];
  out += kAlphabet[(group >> 12) & 63];
  if (rest == 2) out += kAlphabet[(group >> 6) & 63];
  return out;
}

std::optional<std::string> Base64UrlDecode(std::string_view text) {
  // A lone last character holds six bits, too few for a byte.
  if (text.size() % 4 == 1) return std::nullopt;
  std::string out;
  out.reserve(text.size() * 3 / 4);
  std::uint32_t bits = 0;
  int bit_count = 0;
  for (char c : text) {
    const int value = kDecodeTable[static_cast<unsigned char>(c)];
    if (value == kInvalid) return std::nullopt;
    bits = (bits << 6) | static_cast<std::uint32_t>(value);
    bit_count += 6;
    // For "TQ", 12 bits are held after Q; the top 8 give 77 and the last 4 are dropped.
    if (bit_count >= 8) {
      bit_count -= 8;
      out += static_cast<char>((bits >> bit_count) & 0xFF);
    }
  }
  return out;
}

}  // namespace util
