/*
 * Checks that ParseID takes plain decimal digits and gives nullopt for signs, spaces, other
 * characters and values that do not fit 32 bits.
 */
#include "web/path_id.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

TEST(ParseID, AcceptsOnlyUnsignedDecimal32BitNumbers) {
  struct Case {
    std::string text;
    std::optional<std::uint32_t> id;
  };
  // The value decides, not the number of digits: twenty digits with leading zeros pass, while
  // 4294967296, one past the maximum, does not.
  std::vector<Case> cases = {
      {"7", 7u},          {"007", 7u},         {"0", 0u},
      {"4294967295", 4294967295u},             {"00000000004294967295", 4294967295u},
      {"4294967296", std::nullopt},            {"99999999999999999999999", std::nullopt},
      {"+7", std::nullopt}, {"-7", std::nullopt}, {"7a", std::nullopt},
      {" 7", std::nullopt}, {"7 ", std::nullopt}, {"", std::nullopt},
      {"7.0", std::nullopt}, {"0x7", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(web::ParseID(c.text), c.id) << '"' << c.text << '"';
}

}  // namespace
