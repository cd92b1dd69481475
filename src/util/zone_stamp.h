#pragma once
#include <string>

#include "util/time.h"

namespace util {

// Local time with its offset and zone name: "2025-03-01 10:15:30.25 +0100 CET".
// The fraction of the second appears only when there is one, without
// trailing zeros.
std::string FormatWithZoneName(const Time& t);

}  // namespace util
