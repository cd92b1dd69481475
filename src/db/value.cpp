/*
 * Renders a Value as SQL text by visiting its variant: text is quoted and escaped, times become
 * quoted local wall-clock literals, and the other alternatives are written bare.
 */
#include "db/value.h"

#include <cstdio>

#include "util/number_format.h"

namespace db {

namespace {

std::string QuoteSql(std::string_view s) {
  std::string out = "'";
  for (char c : s) {
    // A backslash goes before each quote or backslash, so it's becomes 'it\'s' and the inner quote
    // does not end the literal.
    if (c == '\'' || c == '\\') out += '\\';
    out += c;
  }
  return out + "'";
}

std::string TimeLiteral(const util::Time& t) {
  if (t.IsZero()) return "'0000-00-00 00:00:00'";
  util::LocalTime lt = t.ToLocal();
  char buf[64];
  // Milliseconds are cut, not rounded: 123999999 ns prints as .123.
  std::snprintf(buf, sizeof buf, "'%04d-%02d-%02d %02d:%02d:%02d.%03d'", lt.year, lt.month, lt.day,
                lt.hour, lt.minute, lt.second, lt.nanosecond / 1'000'000);
  return buf;
}

}  // namespace

std::string Value::ToSqlLiteral() const {
  struct Visitor {
    std::string operator()(Null) const { return "NULL"; }
    std::string operator()(std::int64_t v) const { return std::to_string(v); }
    std::string operator()(std::uint64_t v) const { return std::to_string(v); }
    std::string operator()(double v) const { return util::FormatDouble(v); }
    std::string operator()(bool v) const { return v ? "true" : "false"; }
    std::string operator()(const std::string& s) const { return QuoteSql(s); }
    std::string operator()(const util::Time& t) const { return TimeLiteral(t); }
  };
  return std::visit(Visitor{}, v_);
}

}  // namespace db
