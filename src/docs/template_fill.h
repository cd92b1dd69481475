#pragma once
// Fills a document template: each placeholder between the two delimiters is
// ".Field", "escape .Field" or "marshal .Field" (blanks around the words are
// allowed). ".Field" writes a text as it stands; "escape" writes a text with
// tabs as \t and double quotes as \"; "marshal" writes the JSON encoding of
// a text or a list of texts.
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace docs {

using TemplateValue = std::variant<std::string, std::vector<std::string>>;
// The value of a field by name; nullopt for a field that does not exist.
using FieldLookup = std::function<std::optional<TemplateValue>(std::string_view)>;

// The filled text, or nullopt when a placeholder is unclosed, malformed,
// names an unknown field or applies "escape" or a bare field to a list.
std::optional<std::string> FillTemplate(std::string_view tmpl, std::string_view left, std::string_view right,
                                        const FieldLookup& lookup);

}  // namespace docs
