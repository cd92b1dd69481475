/*
 * Checks the HMAC, random-byte and comparison helpers in util. HMAC results are raw bytes, so they
 * go through Hex to be compared with known hexadecimal digests. Algorithm names outside the
 * supported set give nullopt, while an empty key and empty data are still hashed.
 */
#include "util/crypto.h"

#include <gtest/gtest.h>

#include <string>

namespace {

std::string Hex(const std::string& bytes) {
  static const char* digits = "0123456789abcdef";
  std::string out;
  // The unsigned type keeps bytes from 0x80 up from becoming negative indexes. 0x5b gives
  // digits[5] and then digits[11], "5b".
  for (unsigned char c : bytes) {
    out += digits[c >> 4];
    out += digits[c & 15];
  }
  return out;
}

// RFC 4231, test case 2.
TEST(Hmac, MatchesPublishedVectorsForEachTokenAlgorithm) {
  const std::string key = "Jefe", data = "what do ya want for nothing?";
  EXPECT_EQ(Hex(util::Hmac("HS256", key, data).value()),
            "5bdcc146bf60754e6a042426089575c75a003f089d2739839dec58b964ec3843");
  EXPECT_EQ(Hex(util::Hmac("HS384", key, data).value()),
            "af45d2e376484031617f78d2b58a6b1b9c7ef464f5a01b47e42ec3736322445e"
            "8e2240ca5e69e2c78b3239ecfab21649");
  EXPECT_EQ(Hex(util::Hmac("HS512", key, data).value()),
            "164b7a7bfcf819e2e395fbe73b56e0a387bd64222e831fd610270cd7ea250554"
            "9758bf75c05a994a6d034f65f8f0e6fdcaeab1a34d4a6b4b636e070a38bce737");
}

TEST(Hmac, RefusesNamesThatAreNotHmacAlgorithms) {
  for (const char* alg : {"none", "RS256", "ES256", "hs256", "HS1024", ""}) {
    EXPECT_EQ(util::Hmac(alg, "key", "data"), std::nullopt) << alg;
  }
}

TEST(Hmac, WorksWithEmptyKeyAndData) {
  // Reference value from `openssl dgst -sha256 -hmac ''` on empty input.
  EXPECT_EQ(Hex(util::Hmac("HS256", "", "").value()),
            "b613679a0814d9ec772f95d778c35fc5ff1697c493715653c6c712144292c5ad");
}

TEST(RandomBytes, GivesTheRequestedLengthAndFreshBytes) {
  EXPECT_EQ(util::RandomBytes(0), "");
  const std::string a = util::RandomBytes(32), b = util::RandomBytes(32);
  EXPECT_EQ(a.size(), 32u);
  // Two independent 32-byte draws coincide with probability 2^-256, so equal results mean the
  // bytes are not fresh.
  EXPECT_NE(a, b);
}

TEST(ConstantTimeEqual, ComparesBytesAndLengths) {
  EXPECT_TRUE(util::ConstantTimeEqual("", ""));
  // The explicit length 3 keeps the NUL and the byte after it; a comparison that stopped at the
  // NUL would call the next pair equal too.
  EXPECT_TRUE(util::ConstantTimeEqual(std::string("a\0b", 3), std::string("a\0b", 3)));
  EXPECT_FALSE(util::ConstantTimeEqual(std::string("a\0b", 3), std::string("a\0c", 3)));
  EXPECT_FALSE(util::ConstantTimeEqual("abc", "abd"));
  EXPECT_FALSE(util::ConstantTimeEqual("abc", "ab"));
  EXPECT_FALSE(util::ConstantTimeEqual("", "a"));
}

}  // namespace
