#include "middleware/token.h"

#include <rapidjson/document.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <limits>

#include "json/writer.h"
#include "util/base64url.h"
#include "util/crypto.h"

namespace middleware {
namespace {

constexpr std::string_view kHeaderJSON = R"({"alg":"HS256","typ":"JWT"})";
constexpr std::string_view kIssueAlgorithm = "HS256";

// The widest second count util::Time can hold.
constexpr double kMaxSeconds =
    static_cast<double>(std::numeric_limits<std::int64_t>::max() / 1'000'000'000);

util::Time CutToSeconds(util::Time t) { return util::Time::FromUnixSeconds(t.UnixSeconds()); }

// ---- writing the claims ----------------------------------------------------

void WriteTextIfSet(json::Writer& w, std::string_view key, const std::string& text) {
  if (text.empty()) return;
  w.Key(key);
  w.String(text);
}

void WriteSecondsIfSet(json::Writer& w, std::string_view key, const std::optional<util::Time>& t) {
  if (!t) return;
  w.Key(key);
  w.Int(t->UnixSeconds());
}

// One audience is written as a text, several as a list.
void WriteAudienceIfSet(json::Writer& w, const std::vector<std::string>& audience) {
  if (audience.empty()) return;
  w.Key("aud");
  if (audience.size() == 1) {
    w.String(audience.front());
    return;
  }
  w.BeginArray();
  for (const std::string& a : audience) w.String(a);
  w.EndArray();
}

// ---- reading the segments --------------------------------------------------

struct Segments {
  std::string_view header, payload, signature;
  std::string_view signing_input;  // header "." payload
};

std::optional<Segments> SplitToken(std::string_view token) {
  if (std::count(token.begin(), token.end(), '.') != 2) return std::nullopt;
  const std::size_t first = token.find('.');
  const std::size_t second = token.find('.', first + 1);
  return Segments{token.substr(0, first), token.substr(first + 1, second - first - 1),
                  token.substr(second + 1), token.substr(0, second)};
}

// Token segments are a few hundred bytes: their values are allocated one by
// one rather than from the default document's 64 KiB pool, which would
// claim (and give back to the system) a fresh 64 KiB on every request.
using JsonDocument = rapidjson::GenericDocument<rapidjson::UTF8<>, rapidjson::CrtAllocator>;
using JsonValue = JsonDocument::ValueType;

// A segment that decodes to one JSON object; the iterative parser keeps
// deeply nested input off the stack.
std::optional<JsonDocument> DecodeObject(std::string_view segment) {
  const std::optional<std::string> text = util::Base64UrlDecode(segment);
  if (!text) return std::nullopt;
  JsonDocument doc;
  doc.Parse<rapidjson::kParseIterativeFlag>(text->data(), text->size());
  if (doc.HasParseError() || !doc.IsObject()) return std::nullopt;
  return doc;
}

std::string_view NameOf(const JsonValue& name) {
  return {name.GetString(), name.GetStringLength()};
}

// The header's "alg" text (the last one, should it repeat). Which names are
// accepted is settled by the signature check: only the HMAC algorithms can
// verify under a shared secret, so "none", RSA, ECDSA, EdDSA and unknown
// names all fail there.
std::optional<std::string> ReadAlgorithm(const JsonDocument& header) {
  const JsonValue* alg = nullptr;
  for (const auto& member : header.GetObject()) {
    if (NameOf(member.name) == "alg") alg = &member.value;
  }
  if (alg == nullptr || !alg->IsString()) return std::nullopt;
  return std::string(alg->GetString(), alg->GetStringLength());
}

// ---- reading the claims ----------------------------------------------------

// Only an integer literal fits: no sign, fraction or exponent.
bool ReadUserID(const JsonValue& v, std::uint64_t& out) {
  if (!v.IsUint64()) return false;
  out = v.GetUint64();
  return true;
}

bool ReadText(const JsonValue& v, std::string& out) {
  if (!v.IsString()) return false;
  out.assign(v.GetString(), v.GetStringLength());
  return true;
}

// Seconds since the epoch; a fraction of a second is dropped.
bool ReadSeconds(const JsonValue& v, std::optional<util::Time>& out) {
  if (v.IsInt64()) {
    const std::int64_t s = v.GetInt64();
    if (std::abs(static_cast<double>(s)) > kMaxSeconds) return false;
    out = util::Time::FromUnixSeconds(s);
    return true;
  }
  if (!v.IsNumber()) return false;
  const double s = std::floor(v.GetDouble());
  if (!std::isfinite(s) || std::abs(s) > kMaxSeconds) return false;
  out = util::Time::FromUnixSeconds(static_cast<std::int64_t>(s));
  return true;
}

// A single text or a list of texts.
bool ReadAudience(const JsonValue& v, std::vector<std::string>& out) {
  out.clear();
  if (v.IsString()) {
    out.emplace_back(v.GetString(), v.GetStringLength());
    return true;
  }
  if (!v.IsArray()) return false;
  for (const auto& item : v.GetArray()) {
    if (!item.IsString()) return false;
    out.emplace_back(item.GetString(), item.GetStringLength());
  }
  return true;
}

bool ReadClaim(std::string_view name, const JsonValue& v, Claims& claims) {
  if (v.IsNull()) return true;  // a null member leaves its claim empty
  if (name == "user_id") return ReadUserID(v, claims.UserID);
  if (name == "email") return ReadText(v, claims.Email);
  if (name == "role") return ReadText(v, claims.Role);
  if (name == "iss") return ReadText(v, claims.Issuer);
  if (name == "sub") return ReadText(v, claims.Subject);
  if (name == "aud") return ReadAudience(v, claims.Audience);
  if (name == "exp") return ReadSeconds(v, claims.ExpiresAt);
  if (name == "nbf") return ReadSeconds(v, claims.NotBefore);
  if (name == "iat") return ReadSeconds(v, claims.IssuedAt);
  if (name == "jti") return ReadText(v, claims.ID);
  return true;  // members Claims does not have are ignored
}

std::optional<Claims> ReadClaims(const JsonDocument& payload) {
  Claims claims;
  for (const auto& member : payload.GetObject()) {
    if (!ReadClaim(NameOf(member.name), member.value, claims)) return std::nullopt;
  }
  return claims;
}

// ---- checking --------------------------------------------------------------

bool SignatureValid(std::string_view alg, std::string_view secret, const Segments& segments,
                    std::string_view signature) {
  const std::optional<std::string> expected = util::Hmac(alg, secret, segments.signing_input);
  if (!expected) return false;  // not an HMAC algorithm
  return util::ConstantTimeEqual(*expected, signature);
}

// No leeway: expired from the exp second on, valid from the nbf second on.
bool ValidAt(const Claims& claims, util::Time now) {
  if (claims.ExpiresAt && !(now < *claims.ExpiresAt)) return false;
  if (claims.NotBefore && now < *claims.NotBefore) return false;
  return true;
}

}  // namespace

std::string EncodeClaims(const Claims& claims) {
  json::Writer w;
  w.BeginObject();
  w.Key("user_id");
  w.Uint(claims.UserID);
  w.Key("email");
  w.String(claims.Email);
  w.Key("role");
  w.String(claims.Role);
  WriteTextIfSet(w, "iss", claims.Issuer);
  WriteTextIfSet(w, "sub", claims.Subject);
  WriteAudienceIfSet(w, claims.Audience);
  WriteSecondsIfSet(w, "exp", claims.ExpiresAt);
  WriteSecondsIfSet(w, "nbf", claims.NotBefore);
  WriteSecondsIfSet(w, "iat", claims.IssuedAt);
  WriteTextIfSet(w, "jti", claims.ID);
  w.EndObject();
  return w.Take();
}

namespace {

std::string& Secret() {
  static std::string secret;
  return secret;
}

}  // namespace

void SetTokenSecret(std::string secret) {
  if (Secret() != secret) Secret() = std::move(secret);
}

const std::string& TokenSecret() { return Secret(); }

util::Result<std::string, TokenError> GenerateToken(std::uint64_t user_id, std::string_view email,
                                                    std::string_view role) {
  return GenerateToken(user_id, email, role, util::Time::Now());
}

util::Result<std::string, TokenError> GenerateToken(std::uint64_t user_id, std::string_view email,
                                                    std::string_view role, util::Time now) {
  const std::string& secret = TokenSecret();
  if (secret.empty()) return TokenError{"JWT_SECRET is not set"};

  Claims claims;
  claims.UserID = user_id;
  claims.Email = std::string(email);
  claims.Role = std::string(role);
  claims.ExpiresAt = CutToSeconds(now.AddSeconds(kTokenLifetimeSeconds));
  claims.IssuedAt = CutToSeconds(now);

  std::string token = util::Base64UrlEncode(kHeaderJSON) + "." +
                      util::Base64UrlEncode(EncodeClaims(claims));
  const std::optional<std::string> signature = util::Hmac(kIssueAlgorithm, secret, token);
  if (!signature) return TokenError{"signing the token failed"};
  return token + "." + util::Base64UrlEncode(*signature);
}

std::optional<Claims> VerifyToken(std::string_view token, std::string_view secret, util::Time now) {
  if (secret.empty()) return std::nullopt;
  const std::optional<Segments> segments = SplitToken(token);
  if (!segments) return std::nullopt;

  const std::optional<JsonDocument> header = DecodeObject(segments->header);
  if (!header) return std::nullopt;
  const std::optional<std::string> alg = ReadAlgorithm(*header);
  if (!alg) return std::nullopt;

  const std::optional<JsonDocument> payload = DecodeObject(segments->payload);
  if (!payload) return std::nullopt;
  std::optional<Claims> claims = ReadClaims(*payload);
  if (!claims) return std::nullopt;

  const std::optional<std::string> signature = util::Base64UrlDecode(segments->signature);
  if (!signature) return std::nullopt;
  if (!SignatureValid(*alg, secret, *segments, *signature)) return std::nullopt;

  if (!ValidAt(*claims, now)) return std::nullopt;
  return claims;
}

}  // namespace middleware
