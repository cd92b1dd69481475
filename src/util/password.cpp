#include "util/password.h"

#include <crypt.h>

#include <memory>

#include "util/crypto.h"

namespace util {
namespace {

constexpr std::size_t kSaltBytes = 16;
constexpr std::size_t kBcryptHashLength = 60;

bool IsHashablePassword(std::string_view password) {
  return password.size() <= kMaxPasswordBytes && password.find('\0') == std::string_view::npos;
}

// Only the bcrypt forms: crypt(3) would also verify other schemes' hashes.
bool LooksLikeBcryptHash(std::string_view hash) {
  if (hash.size() != kBcryptHashLength) return false;
  return hash.starts_with("$2a$") || hash.starts_with("$2b$") || hash.starts_with("$2y$");
}

// crypt_rn with its own working area, so any number of threads can hash at
// once. The area is tens of kilobytes, too much for a handler's stack.
std::optional<std::string> RunCrypt(const std::string& password, const std::string& setting) {
  auto data = std::make_unique<crypt_data>();
  const char* out = crypt_rn(password.c_str(), setting.c_str(), data.get(), sizeof(crypt_data));
  if (out == nullptr || out[0] == '*') return std::nullopt;
  return std::string(out);
}

std::optional<std::string> NewBcryptSetting() {
  const std::string salt = RandomBytes(kSaltBytes);
  char setting[CRYPT_GENSALT_OUTPUT_SIZE];
  if (crypt_gensalt_rn("$2a$", kPasswordHashCost, salt.data(), static_cast<int>(salt.size()),
                       setting, sizeof setting) == nullptr) {
    return std::nullopt;
  }
  return std::string(setting);
}

const std::string& DummyHash() {
  static const std::string hash =
      HashPassword("timing filler for sign-in with an unknown e-mail").value_or("");
  return hash;
}

}  // namespace

std::optional<std::string> HashPassword(std::string_view password) {
  if (!IsHashablePassword(password)) return std::nullopt;
  const std::optional<std::string> setting = NewBcryptSetting();
  if (!setting) return std::nullopt;
  std::optional<std::string> hash = RunCrypt(std::string(password), *setting);
  if (!hash || !LooksLikeBcryptHash(*hash)) return std::nullopt;
  return hash;
}

bool CheckPassword(std::string_view password, std::string_view hash) {
  if (!IsHashablePassword(password)) return false;
  if (!LooksLikeBcryptHash(hash)) return false;
  const std::optional<std::string> recomputed = RunCrypt(std::string(password), std::string(hash));
  if (!recomputed) return false;
  return ConstantTimeEqual(*recomputed, hash);
}

void SpendDummyPasswordCheck(std::string_view password) {
  // The outcome is meaningless; only the time spent matters.
  (void)CheckPassword(password, DummyHash());
}

}  // namespace util
