#include "util/crypto.h"

#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>
#include <openssl/rand.h>

#include <limits>
#include <stdexcept>

namespace util {
namespace {

const EVP_MD* DigestFor(std::string_view alg) {
  if (alg == "HS256") return EVP_sha256();
  if (alg == "HS384") return EVP_sha384();
  if (alg == "HS512") return EVP_sha512();
  return nullptr;
}

// OpenSSL wants a real pointer even for an empty buffer.
const unsigned char* BytesOf(std::string_view s) {
  static const unsigned char kEmpty = 0;
  return s.empty() ? &kEmpty : reinterpret_cast<const unsigned char*>(s.data());
}

}  // namespace

std::optional<std::string> Hmac(std::string_view alg, std::string_view key,
                                std::string_view data) {
  const EVP_MD* digest = DigestFor(alg);
  if (digest == nullptr) return std::nullopt;
  if (key.size() > static_cast<std::size_t>(std::numeric_limits<int>::max())) return std::nullopt;

  unsigned char mac[EVP_MAX_MD_SIZE];
  unsigned int mac_size = 0;
  if (HMAC(digest, BytesOf(key), static_cast<int>(key.size()), BytesOf(data), data.size(), mac,
           &mac_size) == nullptr) {
    return std::nullopt;
  }
  return std::string(reinterpret_cast<const char*>(mac), mac_size);
}

std::string RandomBytes(std::size_t n) {
  std::string bytes(n, '\0');
  if (n == 0) return bytes;
  if (n > static_cast<std::size_t>(std::numeric_limits<int>::max()) ||
      RAND_bytes(reinterpret_cast<unsigned char*>(bytes.data()), static_cast<int>(n)) != 1) {
    throw std::runtime_error("random source failed");
  }
  return bytes;
}

bool ConstantTimeEqual(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  return CRYPTO_memcmp(BytesOf(a), BytesOf(b), a.size()) == 0;
}

}  // namespace util
