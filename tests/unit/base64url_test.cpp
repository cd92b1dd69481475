/*
 * Checks the URL-safe Base64 pair in both directions. Fixed vectors pin the exact text, a round
 * trip covers all byte values and tail lengths, and a list of malformed texts must decode to an
 * empty optional.
 */
#include "util/base64url.h"

#include <gtest/gtest.h>

#include <string>

namespace {

struct Vector {
  std::string bytes;
  std::string text;
};

// RFC 4648 test vectors, without their padding.
const Vector kVectors[] = {
    {"", ""},           {"f", "Zg"},         {"fo", "Zm8"},          {"foo", "Zm9v"},
    {"foob", "Zm9vYg"}, {"fooba", "Zm9vYmE"}, {"foobar", "Zm9vYmFy"},
    // the two characters where the URL alphabet differs ("+" and "/")
    {"\xfb\xff", "-_8"}, {std::string("\x00\x10\x83", 3), "ABCD"},
};

TEST(Base64Url, EncodesAndDecodesKnownVectors) {
  for (const Vector& v : kVectors) {
    EXPECT_EQ(util::Base64UrlEncode(v.bytes), v.text);
    EXPECT_EQ(util::Base64UrlDecode(v.text), v.bytes) << v.text;
  }
}

TEST(Base64Url, RoundTripsEveryByteAtEveryRemainder) {
  std::string all;
  for (int i = 0; i < 256; ++i) all += static_cast<char>(i);
  // These lengths give every remainder modulo 3 (250 leaves 1, 251 leaves 2, 252 leaves 0), and
  // only 256 brings in the byte 0xff.
  for (std::size_t len = 250; len <= 256; ++len) {
    const std::string bytes = all.substr(0, len);
    const std::string text = util::Base64UrlEncode(bytes);
    EXPECT_EQ(text.find_first_of("+/="), std::string::npos);
    EXPECT_EQ(util::Base64UrlDecode(text), bytes) << len;
  }
}

TEST(Base64Url, RefusesPaddingForeignCharactersAndImpossibleLengths) {
  const char* refused[] = {
      "Zg==",  "Zg=",    "Zm9v=", "=Zm9",   // padding, anywhere
      "Zm+v",  "Zm/v",                      // the standard alphabet
      "Zm9 v", "Zm9v\n", "Zm.9",  "Zm\xc3\xa9",  // blanks, line breaks, others
      "Z",     "Zm9vY",                     // one character left over
  };
  for (const char* text : refused) {
    // A lone last character holds 6 bits, too few for a byte, so "Zm9vY" (4 + 1) is refused.
    EXPECT_EQ(util::Base64UrlDecode(text), std::nullopt) << text;
  }
}

}  // namespace
