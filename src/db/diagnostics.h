#pragma once
// Statement diagnostics on standard output: every failed statement (a lookup
// that found no row included) and every statement slower than 200 ms.
#include <chrono>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "db/value.h"
#include "util/source_location.h"

namespace db {

inline constexpr std::chrono::milliseconds kSlowStatement{200};

// The statement with its values written in place of the placeholders.
std::string ExpandStatement(std::string_view sql, std::span<const Value> params);

// One entry: "\n<date> <time> <file:line> <problem>\n[<ms>ms] [rows:<n|->] <statement>".
void ReportStatement(util::SourceLocation where, std::string_view problem, double elapsed_ms,
                     std::optional<std::uint64_t> rows, std::string_view sql,
                     std::span<const Value> params);

// Reports the statement when it failed or was slow.
void TraceStatement(util::SourceLocation where, const std::string* error_text,
                    std::chrono::steady_clock::duration elapsed,
                    std::optional<std::uint64_t> rows, std::string_view sql,
                    std::span<const Value> params);

}  // namespace db
