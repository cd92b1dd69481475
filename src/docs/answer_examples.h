#pragma once
// Examples for the success answers of an API description, made from their
// schemas, so each one holds whatever its schema says.
#include <string>
#include <string_view>

namespace docs {

// The OpenAPI document with an "example" added to every JSON or plain-text
// body of a 2xx answer that has none; the document unchanged when it is not
// JSON.
std::string WithAnswerExamples(std::string_view document);

}  // namespace docs
