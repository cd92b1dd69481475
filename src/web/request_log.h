#pragma once
#include <chrono>
#include <string>

#include "web/context.h"

namespace web {

// One line on standard output per handled request:
// [API] 2024/03/09 - 14:05:07 | 200 |   1.23ms |       127.0.0.1 | GET      "/path?x=1"
// followed by any errors the steps attached.
void LogRequest(Context& c, std::chrono::steady_clock::duration took);

// A duration as the log shows it: shortened to 10 µs above 1 ms, 10 ms above
// 1 s and 10 s above a minute, written like "1.23ms", "512ns", "2m30s".
std::string FormatLatency(std::chrono::nanoseconds took);

// A text in double quotes with quotes, backslashes, control characters and
// invalid UTF-8 escaped.
std::string QuoteForLog(std::string_view s);

// The client's address: the first address of X-Forwarded-For, else X-Real-IP,
// else the peer's.
std::string ClientAddress(const Context& c);

}  // namespace web
