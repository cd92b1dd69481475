// IN lists of every length share a few statement texts.
#include <gtest/gtest.h>

#include "models/sql_text.h"

namespace {

TEST(InListTest, PadsToAPowerOfTwoWithTheLastValue) {
  struct Case {
    std::size_t values;
    std::size_t placeholders;
  } cases[] = {{1, 1}, {2, 2}, {3, 4}, {4, 4}, {5, 8}, {8, 8}, {9, 16}, {100, 128}};
  for (const auto& tc : cases) {
    std::vector<db::Value> values;
    for (std::size_t i = 1; i <= tc.values; ++i) values.emplace_back(static_cast<std::uint64_t>(i));
    std::string text = models::sql::InList(values);
    std::string expected = "(?";
    for (std::size_t i = 1; i < tc.placeholders; ++i) expected += ",?";
    EXPECT_EQ(text, expected + ")") << tc.values;
    ASSERT_EQ(values.size(), tc.placeholders) << tc.values;
    for (std::size_t i = 0; i < values.size(); ++i) {
      std::uint64_t want = std::min<std::uint64_t>(i + 1, tc.values);  // the originals, then the last repeated
      ASSERT_TRUE(values[i].As<std::uint64_t>());
      EXPECT_EQ(*values[i].As<std::uint64_t>(), want) << tc.values << " at " << i;
    }
  }
}

TEST(InListTest, NoValuesMatchNothing) {
  std::vector<db::Value> values;
  EXPECT_EQ(models::sql::InList(values), "(NULL)");
  EXPECT_TRUE(values.empty());
}

}  // namespace
