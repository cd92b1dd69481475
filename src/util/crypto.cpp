#include "util/crypto.h"

#include <openssl/core_names.h>
#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/params.h>
#include <openssl/rand.h>

#include <limits>
#include <memory>
#include <stdexcept>

namespace util {
namespace {

constexpr const char* kDigestNames[] = {"SHA256", "SHA384", "SHA512"};

// The index into kDigestNames for a token algorithm name, or -1.
int DigestIndexFor(std::string_view alg) {
  if (alg == "HS256") return 0;
  if (alg == "HS384") return 1;
  if (alg == "HS512") return 2;
  return -1;
}

struct MacContextFree {
  void operator()(EVP_MAC_CTX* ctx) const { EVP_MAC_CTX_free(ctx); }
};
using MacContext = std::unique_ptr<EVP_MAC_CTX, MacContextFree>;

// One HMAC context per thread and hash, its hash chosen once. OpenSSL's
// one-shot HMAC looks up the MAC and the hash among its providers on every
// call, which costs more than hashing a token.
EVP_MAC_CTX* ContextFor(int digest_index) {
  static EVP_MAC* const hmac = EVP_MAC_fetch(nullptr, "HMAC", nullptr);
  if (hmac == nullptr) return nullptr;
  thread_local MacContext contexts[std::size(kDigestNames)];
  MacContext& ctx = contexts[digest_index];
  if (!ctx) {
    MacContext fresh(EVP_MAC_CTX_new(hmac));
    if (!fresh) return nullptr;
    OSSL_PARAM params[] = {
        OSSL_PARAM_construct_utf8_string(OSSL_MAC_PARAM_DIGEST, const_cast<char*>(kDigestNames[digest_index]), 0),
        OSSL_PARAM_construct_end()};
    if (EVP_MAC_CTX_set_params(fresh.get(), params) != 1) return nullptr;
    ctx = std::move(fresh);
  }
  return ctx.get();
}

// OpenSSL wants a real pointer even for an empty buffer.
const unsigned char* BytesOf(std::string_view s) {
  static const unsigned char kEmpty = 0;
  return s.empty() ? &kEmpty : reinterpret_cast<const unsigned char*>(s.data());
}

}  // namespace

std::optional<std::string> Hmac(std::string_view alg, std::string_view key,
                                std::string_view data) {
  const int digest_index = DigestIndexFor(alg);
  if (digest_index < 0) return std::nullopt;
  EVP_MAC_CTX* ctx = ContextFor(digest_index);
  if (ctx == nullptr) return std::nullopt;

  unsigned char mac[EVP_MAX_MD_SIZE];
  std::size_t mac_size = 0;
  if (EVP_MAC_init(ctx, BytesOf(key), key.size(), nullptr) != 1 ||
      EVP_MAC_update(ctx, BytesOf(data), data.size()) != 1 ||
      EVP_MAC_final(ctx, mac, &mac_size, sizeof mac) != 1) {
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
