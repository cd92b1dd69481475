#pragma once
// HTTP's date form, e.g. "Sat, 09 Mar 2024 14:05:07 GMT".
#include <ctime>
#include <optional>
#include <string>
#include <string_view>

namespace web {

std::string FormatHttpDate(std::time_t t);

// The current time in that form; each thread formats it once a second.
const std::string& CurrentHttpDate();

// Reads the preferred form and the two obsolete ones HTTP still accepts
// ("Saturday, 09-Mar-24 14:05:07 GMT" and "Sat Mar  9 14:05:07 2024");
// nullopt for anything else.
std::optional<std::time_t> ParseHttpDate(std::string_view text);

}  // namespace web
