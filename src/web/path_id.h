#pragma once
// Reading a path parameter that names a record as a parsed identifier: an
// unsigned decimal integer of at most 32 bits, digits only (no sign, no
// blanks), leading zeros allowed. Handlers that use it answer 400 with their
// own text when it fails. (The other way, passing the text on as a key, is
// models::Store::FirstByKey.)
#include <cstdint>
#include <optional>
#include <string_view>

namespace web {

std::optional<std::uint32_t> ParseID(std::string_view text);

}  // namespace web
