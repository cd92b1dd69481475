// IN lists of every length share a few statement texts.
#include <gtest/gtest.h>

#include <algorithm>

#include "models/sql_text.h"

namespace {

// InList pads the caller's vector in place and writes one "?" per value, so the text and the
// vector must agree in length. Repeating the last value leaves the matched set unchanged: 1,2,3 is
// sent as 1,2,3,3.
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

// A comparison with NULL is not true for any row, so "(NULL)" is a valid list that matches nothing
// and needs no bound value.
TEST(InListTest, NoValuesMatchNothing) {
  std::vector<db::Value> values;
  EXPECT_EQ(models::sql::InList(values), "(NULL)");
  EXPECT_TRUE(values.empty());
}

TEST(InListTest, LongListsAreSplitIntoPaddedParts) {
  constexpr std::size_t kMax = models::sql::kMaxInList;
  struct Case {
    std::size_t values;
    std::vector<std::size_t> placeholders;  // per part
  } cases[] = {{0, {}}, {1, {1}}, {kMax, {kMax}}, {kMax + 1, {kMax, 1}}, {2 * kMax + 3, {kMax, kMax, 4}},
               {32769, std::vector<std::size_t>(64, kMax)}};
  // The row fits a kMax of 512: 64 * 512 is 32768, which leaves one value for a 65th part.
  cases[5].placeholders.push_back(1);
  for (const auto& tc : cases) {
    std::vector<db::Value> values;
    for (std::size_t i = 1; i <= tc.values; ++i) values.emplace_back(static_cast<std::uint64_t>(i));
    auto parts = models::sql::InLists(values);
    ASSERT_EQ(parts.size(), tc.placeholders.size()) << tc.values;
    std::uint64_t next = 1;  // every value once, in order, then the part's last repeated
    for (std::size_t p = 0; p < parts.size(); ++p) {
      EXPECT_EQ(parts[p].values.size(), tc.placeholders[p]) << tc.values << " part " << p;
      EXPECT_EQ(std::count(parts[p].marks.begin(), parts[p].marks.end(), '?'),
                static_cast<std::ptrdiff_t>(tc.placeholders[p]));
      for (std::size_t i = 0; i < parts[p].values.size(); ++i) {
        const std::uint64_t v = *parts[p].values[i].As<std::uint64_t>();
        // A value is either the next new one or a repeat of the one before. With 3 values padded
        // to 4, next is already 4 when the second 3 arrives, so v equals next - 1.
        if (v == next) ++next;
        else EXPECT_EQ(v, next - 1) << tc.values << " part " << p << " at " << i;
      }
    }
    // A value lost from the end would leave next short of this.
    EXPECT_EQ(next, tc.values + 1) << tc.values;
  }
}

}  // namespace
