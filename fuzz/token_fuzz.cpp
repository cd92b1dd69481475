// Token verification. An input without a line feed is verified as a token
// as it stands. Otherwise its first line is the header JSON and the rest the
// claims JSON: the two are encoded and signed under the server's secret
// (with the HMAC algorithm the header text names, HS256 if none), so the
// reading of headers and claims is reached past the signature check.
// Properties: nothing crashes; claims that verified, written out and signed
// again, verify to claims that are written out the same way; a token signed
// under another secret never verifies.
#include <optional>
#include <string>

#include "fuzz_check.h"
#include "middleware/token.h"
#include "util/base64url.h"
#include "util/crypto.h"

namespace {

constexpr std::string_view kSecret = "fuzzing secret";
const util::Time kNow = util::Time::FromUnixSeconds(1'700'000'000);

std::string AlgorithmNamedIn(std::string_view header) {
  for (const char* alg : {"HS256", "HS384", "HS512"}) {
    if (header.find(alg) != std::string_view::npos) return alg;
  }
  return "HS256";
}

std::string Sign(std::string_view alg, std::string_view secret, std::string_view header, std::string_view payload) {
  std::string input = util::Base64UrlEncode(header) + "." + util::Base64UrlEncode(payload);
  const std::optional<std::string> mac = util::Hmac(alg, secret, input);
  FUZZ_CHECK(mac.has_value());
  return input + "." + util::Base64UrlEncode(*mac);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const unsigned char* data, std::size_t size) {
  const std::string_view text = fuzz::AsText(data, size);
  if (text.find('\n') == std::string_view::npos) {
    (void)middleware::VerifyToken(text, kSecret, kNow);
    return 0;
  }

  const auto [header, payload] = fuzz::SplitFirstLine(text);
  const std::string alg = AlgorithmNamedIn(header);
  const std::optional<middleware::Claims> claims =
      middleware::VerifyToken(Sign(alg, kSecret, header, payload), kSecret, kNow);
  FUZZ_CHECK(!middleware::VerifyToken(Sign(alg, "another secret", header, payload), kSecret, kNow));
  if (!claims) return 0;

  const std::string written = middleware::EncodeClaims(*claims);
  const std::optional<middleware::Claims> again =
      middleware::VerifyToken(Sign("HS256", kSecret, R"({"alg":"HS256","typ":"JWT"})", written), kSecret, kNow);
  FUZZ_CHECK(again.has_value());
  FUZZ_CHECK(middleware::EncodeClaims(*again) == written);
  return 0;
}
