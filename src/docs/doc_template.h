#pragma once
// The API description document (Swagger 2.0) with placeholders for the
// information record's values.
#include <string_view>

namespace docs {

extern const std::string_view kDocTemplate;

}  // namespace docs
