#include "middleware/token.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "util/base64url.h"
#include "util/crypto.h"

namespace {

using middleware::Claims;
using middleware::VerifyToken;
using util::Time;

constexpr std::int64_t kNowSeconds = 1'700'000'000;
const Time kNow = Time::FromUnixNanos(kNowSeconds * 1'000'000'000LL + 250'000'000);  // +0.25 s
const std::string kSecret = "test-signing-secret";
const std::string kHS256Header = R"({"alg":"HS256","typ":"JWT"})";

std::string Seconds(std::int64_t offset) { return std::to_string(kNowSeconds + offset); }

std::string Payload(const std::string& extra_members = "") {
  return R"({"user_id":7,"email":"o@x.io","role":"organizer")" + extra_members + "}";
}

// header.payload signed with alg's HMAC, built without the code under test.
std::string Sign(const std::string& alg, const std::string& header_segment,
                 const std::string& payload_segment, const std::string& secret = kSecret) {
  const std::string input = header_segment + "." + payload_segment;
  return input + "." + util::Base64UrlEncode(util::Hmac(alg, secret, input).value());
}

std::string Token(const std::string& header_json, const std::string& payload_json,
                  const std::string& signing_alg = "HS256", const std::string& secret = kSecret) {
  return Sign(signing_alg, util::Base64UrlEncode(header_json), util::Base64UrlEncode(payload_json),
              secret);
}

std::string Header(const std::string& alg) { return R"({"alg":")" + alg + R"(","typ":"JWT"})"; }

const std::string kValid = Token(kHS256Header, Payload(R"(,"exp":)" + Seconds(60)));

std::vector<std::string> Split(const std::string& token) {
  std::vector<std::string> parts;
  std::size_t start = 0;
  for (std::size_t dot; (dot = token.find('.', start)) != std::string::npos; start = dot + 1) {
    parts.push_back(token.substr(start, dot - start));
  }
  parts.push_back(token.substr(start));
  return parts;
}

class SecretSet : public ::testing::Test {
 protected:
  void SetUp() override { middleware::SetTokenSecret(kSecret); }
  void TearDown() override { middleware::SetTokenSecret(""); }
};

// ---- issuing -----------------------------------------------------------------

using GenerateToken = SecretSet;

TEST_F(GenerateToken, WritesTheExactHeaderAndPayloadAndSignsThemWithHS256) {
  const auto token = middleware::GenerateToken(7, "o@x.io", "organizer", kNow);
  ASSERT_TRUE(token.ok()) << token.error().message;

  const std::vector<std::string> parts = Split(token.value());
  ASSERT_EQ(parts.size(), 3u);
  EXPECT_EQ(util::Base64UrlDecode(parts[0]), kHS256Header);
  EXPECT_EQ(util::Base64UrlDecode(parts[1]), R"({"user_id":7,"email":"o@x.io","role":"organizer",)"
                                             R"("exp":1700086400,"iat":1700000000})");
  EXPECT_EQ(util::Base64UrlDecode(parts[2]),
            util::Hmac("HS256", kSecret, parts[0] + "." + parts[1]));
  EXPECT_EQ(token.value().find('='), std::string::npos);
}

TEST_F(GenerateToken, IssuesATokenThatVerifiesFor24Hours) {
  const auto token = middleware::GenerateToken(42, "a@b.c", "admin", kNow);
  ASSERT_TRUE(token.ok());

  const std::optional<Claims> claims = VerifyToken(token.value(), kSecret, kNow);
  ASSERT_TRUE(claims);
  EXPECT_EQ(claims->UserID, 42u);
  EXPECT_EQ(claims->Email, "a@b.c");
  EXPECT_EQ(claims->Role, "admin");
  EXPECT_EQ(claims->GetIssuedAt(), Time::FromUnixSeconds(kNowSeconds));
  EXPECT_EQ(claims->GetExpirationTime(), Time::FromUnixSeconds(kNowSeconds + 86400));
  EXPECT_EQ(claims->GetNotBefore(), std::nullopt);
  EXPECT_TRUE(claims->GetIssuer().empty() && claims->GetSubject().empty());
  EXPECT_TRUE(claims->GetAudience().empty());

  // The lifetime counts from the whole second of issue.
  EXPECT_TRUE(VerifyToken(token.value(), kSecret, Time::FromUnixSeconds(kNowSeconds + 86399)));
  EXPECT_FALSE(VerifyToken(token.value(), kSecret, Time::FromUnixSeconds(kNowSeconds + 86400)));
}

TEST_F(GenerateToken, WithoutTheClockArgumentUsesTheCurrentTime) {
  const Time before = Time::Now();
  const auto token = middleware::GenerateToken(1, "n@x.io", "attendee");
  ASSERT_TRUE(token.ok());
  const auto claims = VerifyToken(token.value(), kSecret, Time::Now());
  ASSERT_TRUE(claims && claims->IssuedAt);
  EXPECT_GE(claims->IssuedAt->UnixSeconds(), before.UnixSeconds());
  EXPECT_LE(claims->IssuedAt->UnixSeconds(), Time::Now().UnixSeconds());
}

TEST_F(GenerateToken, RefusesToSignWithoutASecret) {
  middleware::SetTokenSecret("");
  EXPECT_FALSE(middleware::GenerateToken(7, "o@x.io", "organizer", kNow).ok());
}

// The secret is the one handed over; the environment is read at start-up
// only, not at every token.
TEST_F(GenerateToken, SignsWithTheSecretHandedOver) {
  EXPECT_EQ(middleware::TokenSecret(), kSecret);
  setenv("JWT_SECRET", "from the environment", 1);
  const std::string old_token = middleware::GenerateToken(7, "o@x.io", "organizer", kNow).value();
  unsetenv("JWT_SECRET");
  EXPECT_TRUE(VerifyToken(old_token, kSecret, kNow));

  middleware::SetTokenSecret("rotated");
  EXPECT_EQ(middleware::TokenSecret(), "rotated");
  const std::string new_token = middleware::GenerateToken(7, "o@x.io", "organizer", kNow).value();
  EXPECT_TRUE(VerifyToken(new_token, "rotated", kNow));
  EXPECT_FALSE(VerifyToken(old_token, "rotated", kNow));
}

TEST(EncodeClaims, WritesEveryClaimInOrderAndLeavesOutEmptyOnes) {
  Claims claims;
  claims.UserID = 18446744073709551615u;
  claims.Email = "e";
  claims.Role = "r";
  claims.Issuer = "i";
  claims.Subject = "s";
  claims.Audience = {"a1", "a2"};
  claims.ExpiresAt = Time::FromUnixNanos(1'700'000'060'900'000'000);
  claims.NotBefore = Time::FromUnixSeconds(1'699'999'999);
  claims.IssuedAt = Time::FromUnixSeconds(1'699'999'990);
  claims.ID = "j";
  EXPECT_EQ(middleware::EncodeClaims(claims),
            R"({"user_id":18446744073709551615,"email":"e","role":"r","iss":"i","sub":"s",)"
            R"("aud":["a1","a2"],"exp":1700000060,"nbf":1699999999,"iat":1699999990,"jti":"j"})");

  claims.Audience = {"only"};
  claims.Issuer.clear();
  claims.ExpiresAt.reset();
  EXPECT_EQ(middleware::EncodeClaims(claims),
            R"({"user_id":18446744073709551615,"email":"e","role":"r","sub":"s","aud":"only",)"
            R"("nbf":1699999999,"iat":1699999990,"jti":"j"})");

  // user_id, email and role are always present.
  EXPECT_EQ(middleware::EncodeClaims(Claims{}), R"({"user_id":0,"email":"","role":""})");
}

// ---- verification ------------------------------------------------------------

struct VerifyCase {
  std::string name;
  std::string token;
};

std::string WithSegment(const std::string& token, std::size_t index, const std::string& segment) {
  std::vector<std::string> parts = Split(token);
  parts[index] = segment;
  return parts[0] + "." + parts[1] + "." + parts[2];
}

std::string Padded(std::string segment) {
  while (segment.size() % 4 != 0) segment += '=';
  return segment;
}

std::vector<VerifyCase> RefusedTokens() {
  const std::string header = util::Base64UrlEncode(kHS256Header);
  // 80 bytes, so the padded encoding ends in one "=".
  const std::string payload_json = Payload(R"(,"exp":)" + Seconds(60) + R"(,"x":"abcdefg")");
  const std::string payload = util::Base64UrlEncode(payload_json);
  const std::vector<std::string> parts = Split(kValid);
  std::string flipped_signature = parts[2];
  flipped_signature[5] = flipped_signature[5] == 'A' ? 'B' : 'A';

  return {
      {"empty text", ""},
      {"two segments", parts[0] + "." + parts[1]},
      {"four segments", kValid + "." + parts[2]},
      {"trailing dot", kValid + "."},
      {"padded payload segment", Sign("HS256", header, Padded(payload))},
      {"padded signature segment", WithSegment(kValid, 2, Padded(parts[2]))},
      {"standard alphabet signature", WithSegment(kValid, 2, "+" + parts[2].substr(1))},
      {"alg none, no signature", util::Base64UrlEncode(Header("none")) + "." + payload + "."},
      {"alg none, HMAC signature", Token(Header("none"), payload_json)},
      {"alg RS256", Token(Header("RS256"), payload_json)},
      {"alg ES256", Token(Header("ES256"), payload_json)},
      {"alg EdDSA", Token(Header("EdDSA"), payload_json)},
      {"alg PS256", Token(Header("PS256"), payload_json)},
      {"unknown alg", Token(Header("HS1024"), payload_json)},
      {"alg in lower case", Token(Header("hs256"), payload_json)},
      {"alg missing", Token(R"({"typ":"JWT"})", payload_json)},
      {"alg not a text", Token(R"({"alg":256})", payload_json)},
      {"header a list", Token(R"(["HS256"])", payload_json)},
      {"header not JSON", Token(R"({"alg":"HS256")", payload_json)},
      {"header not base64url", Sign("HS256", "e30*", payload)},
      {"payload a list", Token(kHS256Header, "[7]")},
      {"payload not JSON", Token(kHS256Header, Payload(",")) },
      {"payload with trailing text", Token(kHS256Header, Payload() + "x")},
      {"bad signature", WithSegment(kValid, 2, flipped_signature)},
      {"empty signature", WithSegment(kValid, 2, "")},
      {"signed with another secret", Token(kHS256Header, payload_json, "HS256", "other-secret")},
      {"signed with HS512, header says HS256", Token(kHS256Header, payload_json, "HS512")},
      {"payload changed after signing", WithSegment(kValid, 1, util::Base64UrlEncode(Payload()))},
      {"expired one second ago", Token(kHS256Header, Payload(R"(,"exp":)" + Seconds(-1)))},
      {"exp equal to the current second", Token(kHS256Header, Payload(R"(,"exp":)" + Seconds(0)))},
      {"exp fraction dropped to the current second",
       Token(kHS256Header, Payload(R"(,"exp":)" + Seconds(0) + ".9"))},
      {"nbf one second ahead", Token(kHS256Header, Payload(R"(,"nbf":)" + Seconds(1)))},
      {"user_id negative", Token(kHS256Header, R"({"user_id":-7})")},
      {"user_id fractional", Token(kHS256Header, R"({"user_id":7.5})")},
      {"user_id integral fraction", Token(kHS256Header, R"({"user_id":7.0})")},
      {"user_id with exponent", Token(kHS256Header, R"({"user_id":7e0})")},
      {"user_id text", Token(kHS256Header, R"({"user_id":"7"})")},
      {"user_id past 64 bits", Token(kHS256Header, R"({"user_id":18446744073709551616})")},
      {"email a number", Token(kHS256Header, R"({"user_id":7,"email":5})")},
      {"role a list", Token(kHS256Header, R"({"user_id":7,"role":["admin"]})")},
      {"jti an object", Token(kHS256Header, R"({"user_id":7,"jti":{}})")},
      {"exp a text", Token(kHS256Header, Payload(R"(,"exp":")" + Seconds(60) + R"(")"))},
      {"exp beyond any time", Token(kHS256Header, Payload(R"(,"exp":1e300)"))},
      {"nbf beyond any time", Token(kHS256Header, Payload(R"(,"nbf":9223372036854775807)"))},
      {"aud a number", Token(kHS256Header, Payload(R"(,"aud":5)"))},
      {"aud list with a number", Token(kHS256Header, Payload(R"(,"aud":["a",5])"))},
  };
}

TEST(VerifyToken, RefusesEachMalformedForgedOrOutOfTimeToken) {
  ASSERT_TRUE(VerifyToken(kValid, kSecret, kNow)) << "the base token must verify";
  for (const VerifyCase& c : RefusedTokens()) {
    EXPECT_EQ(VerifyToken(c.token, kSecret, kNow), std::nullopt) << c.name;
  }
}

TEST(VerifyToken, ExpiresExactlyAtTheExpSecond) {
  const std::string token = Token(kHS256Header, Payload(R"(,"exp":)" + Seconds(0)));
  const std::int64_t exp_ns = kNowSeconds * 1'000'000'000LL;
  EXPECT_TRUE(VerifyToken(token, kSecret, Time::FromUnixNanos(exp_ns - 1)));
  EXPECT_FALSE(VerifyToken(token, kSecret, Time::FromUnixNanos(exp_ns)));
}

TEST(VerifyToken, BecomesValidExactlyAtTheNbfSecond) {
  const std::string token = Token(kHS256Header, Payload(R"(,"nbf":)" + Seconds(0)));
  const std::int64_t nbf_ns = kNowSeconds * 1'000'000'000LL;
  EXPECT_FALSE(VerifyToken(token, kSecret, Time::FromUnixNanos(nbf_ns - 1)));
  EXPECT_TRUE(VerifyToken(token, kSecret, Time::FromUnixNanos(nbf_ns)));
}

TEST(VerifyToken, RefusesEverythingUnderAnEmptySecret) {
  const std::string token = Token(kHS256Header, Payload(), "HS256", "");
  EXPECT_FALSE(VerifyToken(token, "", kNow));
}

std::vector<VerifyCase> AcceptedTokens() {
  return {
      {"HS384 under the same secret", Token(Header("HS384"), Payload(), "HS384")},
      {"HS512 under the same secret", Token(Header("HS512"), Payload(), "HS512")},
      {"header without typ", Token(R"({"alg":"HS256"})", Payload())},
      {"no exp", Token(kHS256Header, Payload())},
      {"nbf equal to the current second", Token(kHS256Header, Payload(R"(,"nbf":)" + Seconds(0)))},
      {"nbf and exp around now",
       Token(kHS256Header, Payload(R"(,"nbf":)" + Seconds(-5) + R"(,"exp":)" + Seconds(1)))},
      {"exp with a fraction", Token(kHS256Header, Payload(R"(,"exp":)" + Seconds(1) + ".5"))},
      {"iat in the future is not examined",
       Token(kHS256Header, Payload(R"(,"iat":)" + Seconds(3600)))},
      {"null members", Token(kHS256Header, Payload(R"(,"iss":null,"exp":null,"aud":null)"))},
      {"unknown members", Token(kHS256Header, Payload(R"(,"extra":[1,{"a":null}],"User_ID":"x")"))},
  };
}

TEST(VerifyToken, AcceptsEachValidVariant) {
  for (const VerifyCase& c : AcceptedTokens()) {
    const std::optional<Claims> claims = VerifyToken(c.token, kSecret, kNow);
    ASSERT_TRUE(claims) << c.name;
    EXPECT_EQ(claims->UserID, 7u) << c.name;
    EXPECT_EQ(claims->Email, "o@x.io") << c.name;
    EXPECT_EQ(claims->Role, "organizer") << c.name;
  }
}

TEST(VerifyToken, ReadsEveryRegisteredClaim) {
  const std::string payload = R"({"user_id":18446744073709551615,"email":"e","role":"r",)"
                              R"("iss":"issuer","sub":"subject","aud":["one","two"],)"
                              R"("exp":1700000060.99,"nbf":1699999999,"iat":1699999990.5,)"
                              R"("jti":"id-1"})";
  const std::optional<Claims> claims = VerifyToken(Token(kHS256Header, payload), kSecret, kNow);
  ASSERT_TRUE(claims);
  EXPECT_EQ(claims->UserID, 18446744073709551615u);
  EXPECT_EQ(claims->GetIssuer(), "issuer");
  EXPECT_EQ(claims->GetSubject(), "subject");
  EXPECT_EQ(claims->GetAudience(), (std::vector<std::string>{"one", "two"}));
  EXPECT_EQ(claims->GetExpirationTime(), Time::FromUnixSeconds(1700000060));
  EXPECT_EQ(claims->GetNotBefore(), Time::FromUnixSeconds(1699999999));
  EXPECT_EQ(claims->GetIssuedAt(), Time::FromUnixSeconds(1699999990));
  EXPECT_EQ(claims->ID, "id-1");

  const auto single = VerifyToken(Token(kHS256Header, Payload(R"(,"aud":"web")")), kSecret, kNow);
  ASSERT_TRUE(single);
  EXPECT_EQ(single->GetAudience(), (std::vector<std::string>{"web"}));
}

}  // namespace
