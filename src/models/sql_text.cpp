/*
 * Builds the SQL fragments that the store's templates append to their statements, and parses keys
 * that arrive as text. WHERE and ORDER/LIMIT fragments start with a space or are empty, so callers
 * append them unconditionally. Long value lists pass through InLists(), which cuts them up and has
 * InList() pad each part. No state is kept between calls.
 */
#include "models/sql_text.h"

#include <algorithm>
#include <bit>
#include <iterator>
#include <cctype>
#include <charconv>

namespace models::sql {

namespace {

// A condition joined with others keeps its meaning only in parentheses when it
// has AND or OR of its own.
bool NeedsParentheses(std::string_view condition) {
  // The added spaces let a word at either end of the condition match too.
  std::string upper;
  upper.reserve(condition.size() + 2);
  upper += ' ';
  for (char c : condition) upper += static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  upper += ' ';
  for (std::string_view word : {" AND ", " OR "}) {
    if (upper.find(word) != std::string::npos) return true;
  }
  return false;
}

}  // namespace

std::string Quote(std::string_view identifier) { return "`" + std::string(identifier) + "`"; }

std::string Qualified(std::string_view table, std::string_view column) {
  return Quote(table) + "." + Quote(column);
}

std::string WhereClause(const std::vector<std::string>& conditions,
                        const std::vector<std::string>& extra) {
  std::vector<std::string_view> all(conditions.begin(), conditions.end());
  all.insert(all.end(), extra.begin(), extra.end());
  if (all.empty()) return "";
  std::string out = " WHERE ";
  for (std::size_t i = 0; i < all.size(); ++i) {
    if (i > 0) out += " AND ";
    // With a live-row filter added, "a = ? OR b = ?" must become "(a = ? OR b = ?) AND ...", since
    // AND binds tighter and the filter would otherwise cover only b.
    bool wrap = all.size() > 1 && NeedsParentheses(all[i]);
    if (wrap) out += "(";
    out += all[i];
    if (wrap) out += ")";
  }
  return out;
}

std::string OrderLimitOffset(std::string_view order, std::int64_t limit, std::int64_t offset) {
  std::string out;
  if (!order.empty()) out += " ORDER BY " + std::string(order);
  // Zero is a real limit that returns no rows; only a negative one means unlimited.
  if (limit >= 0) out += " LIMIT " + std::to_string(limit);
  if (offset > 0) out += " OFFSET " + std::to_string(offset);
  return out;
}

std::string InList(std::vector<db::Value>& values) {
  if (values.empty()) return "(NULL)";
  // Five values become eight marks. The caller's vector grows equally, so marks and bound values
  // stay matched, and repeats don't change what IN matches.
  std::size_t padded = std::bit_ceil(values.size());
  values.reserve(padded);
  while (values.size() < padded) values.push_back(db::Value(values.back()));
  std::string out = "(?";
  for (std::size_t i = 1; i < padded; ++i) out += ",?";
  return out + ")";
}

std::vector<InListPart> InLists(std::vector<db::Value> values) {
  std::vector<InListPart> parts;
  for (std::size_t at = 0; at < values.size(); at += kMaxInList) {
    // 1200 values give parts of 512, 512 and 176, the last padded to 256.
    const std::size_t end = std::min(values.size(), at + kMaxInList);
    InListPart part;
    part.values.assign(std::make_move_iterator(values.begin() + static_cast<std::ptrdiff_t>(at)),
                       std::make_move_iterator(values.begin() + static_cast<std::ptrdiff_t>(end)));
    part.marks = InList(part.values);
    parts.push_back(std::move(part));
  }
  return parts;
}

std::optional<std::int64_t> ParseKeyText(std::string_view text) {
  if (!text.empty() && text.front() == '+') {
    text.remove_prefix(1);
    // from_chars takes a minus but no plus; this check keeps "+-5" from passing once the plus is
    // removed.
    if (text.empty() || !std::isdigit(static_cast<unsigned char>(text.front()))) return std::nullopt;
  }
  std::int64_t value = 0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  // Rejects empty text, overflow and trailing characters such as "12x".
  if (ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return value;
}

}  // namespace models::sql
