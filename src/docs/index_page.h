#pragma once
// The API browser's page: Swagger UI loading the description documents by
// their relative addresses.
#include <string_view>

namespace docs {

extern const std::string_view kIndexPage;

}  // namespace docs
