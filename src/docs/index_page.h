#pragma once
// The API browser's page: Swagger UI offering the two description documents,
// "doc.json" first, by their relative addresses.
#include <string_view>

namespace docs {

extern const std::string_view kIndexPage;

}  // namespace docs
