/*
 * Writes log entries for failed and slow statements. TraceStatement decides whether a statement is
 * worth an entry, and ReportStatement builds it in one string, with the values filled in by
 * ExpandStatement, and writes it in one call.
 */
#include "db/diagnostics.h"

#include <cstdio>

#include "util/log.h"
#include "util/time.h"

namespace db {

namespace {

constexpr const char* kReset = "\033[0m";
constexpr const char* kGreen = "\033[32m";
constexpr const char* kRed = "\033[31;1m";
constexpr const char* kYellow = "\033[33m";
constexpr const char* kBlue = "\033[34;1m";
constexpr const char* kMagenta = "\033[35;1m";

// Skips over a quoted literal starting at i; returns the index after it.
std::size_t SkipQuoted(std::string_view sql, std::size_t i) {
  char quote = sql[i++];
  while (i < sql.size() && sql[i] != quote) {
    // A backslash hides the next character, so an escaped quote does not end the literal. A
    // doubled quote needs no case: 'it''s' is passed over as two literals side by side.
    if (sql[i] == '\\') ++i;
    ++i;
  }
  // For an unterminated literal this lies past the end of sql, so the caller must clamp it.
  return i + 1;
}

// Turns /build/src/db/a.cpp into src/db/a.cpp; a path without /src/ stays whole.
std::string ShortLocation(const util::SourceLocation& where) {
  std::string_view file = where.file_name();
  if (auto pos = file.find("/src/"); pos != std::string_view::npos) file.remove_prefix(pos + 1);
  return std::string(file) + ":" + std::to_string(where.line());
}

}  // namespace

std::string ExpandStatement(std::string_view sql, std::span<const Value> params) {
  std::string out;
  std::size_t next = 0;
  for (std::size_t i = 0; i < sql.size();) {
    char c = sql[i];
    // A question mark inside quotes is text, not a placeholder, so quoted parts are copied
    // unchanged and use up no value.
    if (c == '\'' || c == '"' || c == '`') {
      std::size_t end = std::min(SkipQuoted(sql, i), sql.size());
      out.append(sql.substr(i, end - i));
      i = end;
    } else if (c == '?' && next < params.size()) {
      out += params[next++].ToSqlLiteral();
      ++i;
    } else {
      out += c;
      ++i;
    }
  }
  return out;
}

void ReportStatement(util::SourceLocation where, std::string_view problem, double elapsed_ms,
                     std::optional<std::uint64_t> rows, std::string_view sql,
                     std::span<const Value> params) {
  char ms[32];
  std::snprintf(ms, sizeof ms, "[%.3fms]", elapsed_ms);
  std::string row_text = rows ? std::to_string(*rows) : "-";
  std::string entry = "\n" + util::FormatLogStamp(util::Time::Now()) + " " + kGreen +
                      ShortLocation(where) + kReset + " " + kRed + std::string(problem) + kReset +
                      "\n" + kYellow + ms + kReset + " " + kBlue + "[rows:" + row_text + "]" +
                      kReset + " " + kMagenta + ExpandStatement(sql, params) + kReset + "\n";
  util::WriteStdout(entry);  // entries from different threads stay whole
}

void TraceStatement(util::SourceLocation where, const std::string* error_text,
                    std::chrono::steady_clock::duration elapsed,
                    std::optional<std::uint64_t> rows, std::string_view sql,
                    std::span<const Value> params) {
  double elapsed_ms = std::chrono::duration<double, std::milli>(elapsed).count();
  // A failure comes first, so a statement that failed after 300 ms gets one entry, with its error
  // text. Exactly 200 ms already counts as slow.
  if (error_text) {
    ReportStatement(where, *error_text, elapsed_ms, rows, sql, params);
  } else if (elapsed >= kSlowStatement) {
    ReportStatement(where, "SLOW SQL >= 200ms", elapsed_ms, rows, sql, params);
  }
}

}  // namespace db
