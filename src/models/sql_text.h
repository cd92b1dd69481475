#pragma once
// SQL text for the record store's statements. Only identifiers from record
// descriptions and the caller's fixed condition texts go into SQL; values
// are always bound.
#include <bit>
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "models/query.h"

namespace models::sql {

std::string Quote(std::string_view identifier);               // `name`
std::string Qualified(std::string_view table, std::string_view column);  // `t`.`c`

// " WHERE ..." from the caller's conditions plus extra conjuncts (may be "").
std::string WhereClause(const std::vector<std::string>& conditions,
                        const std::vector<std::string>& extra);

// " ORDER BY ..." / " LIMIT n" / " OFFSET m" parts (may be "").
std::string OrderLimitOffset(std::string_view order, std::int64_t limit, std::int64_t offset);

// "(?,?,...)" for an IN list of the values. The list is padded to a power of
// two by repeating its last value, so that lists of every length share a few
// statement texts (each distinct text is one more prepared statement).
// "(NULL)", which matches nothing, for no values.
std::string InList(std::vector<db::Value>& values);

// The most values one IN list carries. A statement takes at most 65,535
// placeholders, so longer lists are split (see InLists); parts of this size
// also keep each cached statement small.
inline constexpr std::size_t kMaxInList = 512;
static_assert(std::has_single_bit(kMaxInList), "a padded part stays within the limit");

// One statement's share of a long IN list: its "(?,?,...)" and the values
// to bind to it, padded as InList() pads.
struct InListPart {
  std::string marks;
  std::vector<db::Value> values;
};

// The values in order, as IN lists of at most kMaxInList values each; none
// for no values.
std::vector<InListPart> InLists(std::vector<db::Value> values);

// A decimal integer with an optional sign, within the signed 64-bit range.
std::optional<std::int64_t> ParseKeyText(std::string_view text);

}  // namespace models::sql
