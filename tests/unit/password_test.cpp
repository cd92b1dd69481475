/*
 * Checks password hashing through util and also against crypt(3) directly, so that a mistake
 * shared by HashPassword and CheckPassword would still show. Hashing refuses with nullopt,
 * checking with false. Both sides are tested at the input limits, because bcrypt uses at most 72
 * bytes and crypt stops at a NUL. The last test measures time, so it depends on real bcrypt work
 * being done.
 */
#include "util/password.h"

#include <crypt.h>
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

namespace {

using std::string_literals::operator""s;

// crypt(3) on its own, as a check independent of the code under test.
bool CryptAgrees(const std::string& password, const std::string& hash) {
  // crypt takes the method, cost and salt from the front of the hash and returns a complete hash,
  // so the right password gives back the same string. The result lies in a static buffer that the
  // next call overwrites.
  const char* out = crypt(password.c_str(), hash.c_str());
  return out != nullptr && hash == out;
}

TEST(HashPassword, GivesA60CharacterCost10Bcrypt2aHashThatCryptAccepts) {
  const std::optional<std::string> hash = util::HashPassword("secret-password");
  ASSERT_TRUE(hash);
  // "$2a$10$" takes 7 characters, the salt 22 and the digest 31.
  EXPECT_EQ(hash->size(), 60u);
  EXPECT_TRUE(hash->starts_with("$2a$10$")) << *hash;
  EXPECT_TRUE(CryptAgrees("secret-password", *hash));
  EXPECT_FALSE(CryptAgrees("secret-passwore", *hash));
}

TEST(HashPassword, UsesAFreshSaltEachTime) {
  const auto first = util::HashPassword("same password");
  const auto second = util::HashPassword("same password");
  ASSERT_TRUE(first && second);
  EXPECT_NE(*first, *second);
  EXPECT_NE(first->substr(0, 29), second->substr(0, 29));  // the salt part
}

TEST(HashPassword, Accepts72BytesAndRefusesWhatBcryptWouldTruncate) {
  const std::string max(72, 'p');
  const auto hash = util::HashPassword(max);
  ASSERT_TRUE(hash);
  EXPECT_TRUE(CryptAgrees(max, *hash));
  EXPECT_TRUE(util::CheckPassword(max, *hash));
  // bcrypt ignores byte 73: such a password must never match or be hashed.
  EXPECT_FALSE(util::CheckPassword(max + "x", *hash));
  EXPECT_EQ(util::HashPassword(max + "x"), std::nullopt);
  // Multi-byte letters count in bytes: 36 two-byte letters are 72 bytes.
  std::string letters;
  // 37 letters make 74 bytes, and the cuts at 72 and 74 both fall between letters.
  for (int i = 0; i < 37; ++i) letters += "\xc3\xa9";
  EXPECT_TRUE(util::HashPassword(letters.substr(0, 72)));
  EXPECT_EQ(util::HashPassword(letters.substr(0, 74)), std::nullopt);
}

TEST(HashPassword, RefusesANulByteThatCryptWouldCutAt) {
  // The s suffix keeps the NUL and what follows; a plain literal would end at "abc".
  EXPECT_EQ(util::HashPassword("abc\0def"s), std::nullopt);
  const auto prefix_hash = util::HashPassword("abc");
  ASSERT_TRUE(prefix_hash);
  EXPECT_FALSE(util::CheckPassword("abc\0def"s, *prefix_hash));
}

TEST(CheckPassword, MatchesOnlyTheRightPassword) {
  const auto hash = util::HashPassword("correct horse");
  ASSERT_TRUE(hash);
  EXPECT_TRUE(util::CheckPassword("correct horse", *hash));
  EXPECT_FALSE(util::CheckPassword("correct hors", *hash));
  EXPECT_FALSE(util::CheckPassword("Correct horse", *hash));
  EXPECT_FALSE(util::CheckPassword("", *hash));
}

TEST(CheckPassword, RefusesUnreadableOrForeignHashes) {
  const std::string password = "correct horse";
  const std::string hash = util::HashPassword(password).value();
  // An MD5-crypt hash of the same password: crypt(3) itself accepts it.
  const std::string md5 = crypt(password.c_str(), "$1$saltsalt$");
  // Shows that the refusal of md5 below comes from CheckPassword and not from crypt.
  ASSERT_TRUE(CryptAgrees(password, md5));

  // The cut and the extended hash miss the length of 60 by one. The "!" row has the right length,
  // 7 + 53, but "!" is not in bcrypt's alphabet.
  const std::string refused[] = {
      "",
      "not a hash",
      hash.substr(0, 59),
      hash + "x",
      "$2a$99$" + hash.substr(7),  // impossible cost
      "$2a$10$" + std::string(53, '!'),
      md5,
  };
  for (const std::string& bad : refused) {
    EXPECT_FALSE(util::CheckPassword(password, bad)) << bad;
  }
}

TEST(HashPassword, ManyThreadsHashAndCheckAtOnce) {
  constexpr int kThreads = 4;
  std::vector<std::string> hashes(kThreads);
  std::vector<std::thread> threads;
  for (int i = 0; i < kThreads; ++i) {
    threads.emplace_back([i, &hashes] {
      // Each thread writes only its own slot of a vector sized beforehand, so no lock is needed. A
      // failed hash leaves an empty string, which the check after the join reports.
      hashes[i] = util::HashPassword("password " + std::to_string(i)).value_or("");
    });
  }
  // The slots may be read only after the join, and CryptAgrees, with crypt's shared buffer, then
  // runs on one thread.
  for (auto& t : threads) t.join();
  for (int i = 0; i < kThreads; ++i) {
    EXPECT_TRUE(CryptAgrees("password " + std::to_string(i), hashes[i])) << i;
  }
}

TEST(SpendDummyPasswordCheck, TakesAboutAsLongAsARealCheck) {
  using Clock = std::chrono::steady_clock;
  const std::string hash = util::HashPassword("the real one").value();
  util::SpendDummyPasswordCheck("warm-up");  // first call builds the dummy hash

  const auto real_start = Clock::now();
  EXPECT_FALSE(util::CheckPassword("a wrong one", hash));
  const auto real = Clock::now() - real_start;

  const auto dummy_start = Clock::now();
  util::SpendDummyPasswordCheck("a wrong one");
  const auto dummy = Clock::now() - dummy_start;

  // Generous bounds: they only have to show that a full bcrypt round ran.
  EXPECT_GT(dummy, real / 4);
  // The ratio alone could also hold if both calls returned at once; the fixed floor rules that
  // out.
  EXPECT_GT(dummy, std::chrono::milliseconds(5));
}

}  // namespace
