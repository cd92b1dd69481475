#pragma once
// Thin wrappers over OpenSSL: keyed hashes, random bytes, constant-time
// comparison.
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace util {

// HMAC of data under key with the hash that a token algorithm name selects:
// "HS256" (SHA-256), "HS384" (SHA-384) or "HS512" (SHA-512). Any other name,
// or a failure inside OpenSSL, gives nullopt.
std::optional<std::string> Hmac(std::string_view alg, std::string_view key,
                                std::string_view data);

// n bytes from the system's cryptographic random source. Throws
// std::runtime_error when the source fails: no caller may go on without them.
std::string RandomBytes(std::size_t n);

// True when a and b hold the same bytes. The time taken depends only on the
// length, never on where the first difference is; different lengths are
// simply unequal.
bool ConstantTimeEqual(std::string_view a, std::string_view b);

}  // namespace util
