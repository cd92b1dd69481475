#pragma once
// A typed pointer to one field of a record or body record, for code that
// fills or checks fields without knowing the record (the body reader and its
// validation).
#include <cstdint>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "util/time.h"

namespace util {

using FieldRef = std::variant<std::uint64_t*, std::int64_t*, double*, bool*, std::string*,
                              util::Time*, std::optional<std::uint64_t>*,
                              std::optional<std::string>*, std::optional<util::Time>*,
                              std::optional<std::vector<std::string>>*,
                              std::optional<std::vector<std::uint64_t>>*>;

}  // namespace util
