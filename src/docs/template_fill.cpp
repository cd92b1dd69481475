/*
 * Walks the template once from left to right, copying the plain text and replacing each
 * placeholder with its rendered value. A value comes from the caller's lookup and is then written
 * bare, escaped or as JSON. One bad placeholder discards the whole result. Rendered values are not
 * scanned again, so delimiters inside a value stay plain text.
 */
#include "docs/template_fill.h"

#include "json/writer.h"

namespace docs {

namespace {

std::string_view Trim(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
  return s;
}

// A backslash passes through unchanged, so a line break already written as \n is not escaped
// twice.
std::string Escape(std::string_view text) {
  std::string out;
  for (char c : text) {
    if (c == '\t') out += "\\t";
    else if (c == '"') out += "\\\"";
    else out += c;
  }
  return out;
}

std::string Marshal(const TemplateValue& value) {
  std::string out;
  if (const auto* text = std::get_if<std::string>(&value)) {
    json::AppendQuoted(out, *text);
    return out;
  }
  out += '[';
  for (const std::string& item : std::get<std::vector<std::string>>(value)) {
    // The opening bracket is the first character, so a comma goes before every item but the first:
    // ["a","b"], and [] for an empty list.
    if (out.size() > 1) out += ',';
    json::AppendQuoted(out, item);
  }
  out += ']';
  return out;
}

// One placeholder's text, e.g. "escape .Description", rendered.
std::optional<std::string> Render(std::string_view action, const FieldLookup& lookup) {
  action = Trim(action);
  std::string_view function;
  // "escape .Title" splits into "escape" and ".Title"; without a blank the function stays empty,
  // meaning a bare field.
  if (std::size_t blank = action.find_first_of(" \t"); blank != std::string_view::npos) {
    function = action.substr(0, blank);
    action = Trim(action.substr(blank));
  }
  // Refuses a lone ".", a name without its dot and a third word.
  if (action.size() < 2 || action.front() != '.' || action.find_first_of(" \t") != std::string_view::npos) {
    return std::nullopt;
  }
  std::optional<TemplateValue> value = lookup(action.substr(1));
  if (!value) return std::nullopt;
  // Handled before the text check because it alone accepts a list.
  if (function == "marshal") return Marshal(*value);
  const auto* text = std::get_if<std::string>(&*value);
  if (!text) return std::nullopt;
  if (function == "escape") return Escape(*text);
  if (function.empty()) return *text;
  return std::nullopt;
}

}  // namespace

std::optional<std::string> FillTemplate(std::string_view tmpl, std::string_view left, std::string_view right,
                                        const FieldLookup& lookup) {
  // An empty delimiter would match at every position.
  if (left.empty() || right.empty()) return std::nullopt;
  std::string out;
  out.reserve(tmpl.size());
  std::size_t pos = 0;
  while (true) {
    std::size_t open = tmpl.find(left, pos);
    if (open == std::string_view::npos) break;
    std::size_t close = tmpl.find(right, open + left.size());
    if (close == std::string_view::npos) return std::nullopt;
    // For "a{{.X}}b", open is 1 and close is 5, so the action is ".X" and the scan resumes at 7.
    std::optional<std::string> rendered = Render(tmpl.substr(open + left.size(), close - open - left.size()), lookup);
    if (!rendered) return std::nullopt;
    out.append(tmpl.substr(pos, open - pos));
    out += *rendered;
    pos = close + right.size();
  }
  out.append(tmpl.substr(pos));
  return out;
}

}  // namespace docs
