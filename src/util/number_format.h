#pragma once
// The decimal form of a double in answers and in logged statements.
#include <string>

namespace util {

// The shortest form that reads back as the same double: fixed notation,
// scientific below 1e-6 and from 1e21 on (with "1e-7", not "1e-07"), and
// "null" for infinities and NaN, which have no number form.
std::string FormatDouble(double v);

}  // namespace util
