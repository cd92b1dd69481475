// Reading REDIS_URL.
#include <gtest/gtest.h>

#include "chat/redis_url.h"

namespace {

using chat::ParseRedisUrl;
using chat::RedisAddress;

TEST(RedisUrl, ReadsHostPortCredentialsAndDatabase) {
  struct Case {
    const char* url;
    RedisAddress want;
  };
  const Case cases[] = {
      {"redis://127.0.0.1:6379/0", {"127.0.0.1", 6379, "", "", 0}},
      {"redis://cache", {"cache", 6379, "", "", 0}},
      {"redis://cache/", {"cache", 6379, "", "", 0}},
      {"redis://cache:7000/3", {"cache", 7000, "", "", 3}},
      {"redis://:s3cret@10.0.0.5:6380/2", {"10.0.0.5", 6380, "", "s3cret", 2}},
      {"redis://chat:pa%3Ass%40w@cache", {"cache", 6379, "chat", "pa:ss@w", 0}},
      {"redis://:p@ss@cache", {"cache", 6379, "", "p@ss", 0}},
      {"redis://[::1]:6390/1", {"::1", 6390, "", "", 1}},
      {"redis://[::1]", {"::1", 6379, "", "", 0}},
  };
  for (const Case& c : cases) {
    auto parsed = ParseRedisUrl(c.url);
    EXPECT_EQ(parsed.error, "") << c.url;
    EXPECT_EQ(parsed.address, c.want) << c.url;
  }
}

TEST(RedisUrl, RefusesWhatItCannotReadWithoutRepeatingThePassword) {
  for (const char* url : {"", "127.0.0.1:6379", "http://cache:6379", "rediss://cache", "redis://", "redis://:6379",
                          "redis://cache:", "redis://cache:0", "redis://cache:65536", "redis://cache:63x9",
                          "redis://cache:6379/x", "redis://cache:6379/-1", "redis://cache/0/1",
                          "redis://cache?db=1", "redis://ca che", "redis://s3cret@cache", "redis://user:@cache",
                          "redis://:s3cret%4@cache", "redis://[::1", "redis://[::1]x"}) {
    auto parsed = ParseRedisUrl(url);
    EXPECT_NE(parsed.error, "") << url;
    EXPECT_EQ(parsed.error.find("s3cret"), std::string::npos) << parsed.error;
    EXPECT_NE(parsed.error.find("redis://[[user]:password@]host[:port][/db]"), std::string::npos) << parsed.error;
  }
}

}  // namespace
