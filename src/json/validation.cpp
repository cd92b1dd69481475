// Validating a body record after it was read (json/binding.h).
#include <arpa/inet.h>

#include <charconv>
#include <type_traits>

#include "json/utf8.h"
#include "json/binding.h"
#include "util/type_traits.h"

namespace json {
namespace {

using util::IsList;
using util::IsOptional;

struct Rule {
  std::string_view name;   // "min"
  std::string_view param;  // "6", or empty
};

std::string_view Trim(std::string_view s) {
  while (!s.empty() && s.front() == ' ') s.remove_prefix(1);
  while (!s.empty() && s.back() == ' ') s.remove_suffix(1);
  return s;
}

std::vector<Rule> ParseRules(std::string_view rules) {
  std::vector<Rule> out;
  while (!rules.empty()) {
    const std::size_t comma = rules.find(',');
    std::string_view item = Trim(rules.substr(0, comma));
    rules = comma == std::string_view::npos ? std::string_view() : rules.substr(comma + 1);
    if (item.empty()) continue;
    const std::size_t eq = item.find('=');
    if (eq == std::string_view::npos) {
      out.push_back({item, {}});
    } else {
      out.push_back({item.substr(0, eq), item.substr(eq + 1)});
    }
  }
  return out;
}

// The parameter of "min=N" as a number; a malformed one fails the rule.
std::optional<double> NumberParam(std::string_view param) {
  double n = 0;
  auto [end, ec] = std::from_chars(param.data(), param.data() + param.size(), n);
  if (ec != std::errc() || end != param.data() + param.size()) return std::nullopt;
  return n;
}

// Whether value passes rule. Rules that make no sense for a type fail, so that
// a mistyped rule shows at once.
template <class T>
bool Passes(const Rule& rule, const T& value) {
  if constexpr (IsOptional<T>::value) {
    using U = typename T::value_type;
    if constexpr (IsList<U>::value) {
      // A list: "required" asks for presence (an empty list passes); other
      // rules see an absent list as an empty one.
      if (rule.name == "required") return value.has_value();
      return Passes(rule, value ? *value : U{});
    } else {
      // An absent optional value fails whatever rule it has; a present one
      // passes "required" and is checked by the others.
      if (!value) return false;
      if (rule.name == "required") return true;
      return Passes(rule, *value);
    }
  } else if constexpr (std::is_same_v<T, std::string>) {
    if (rule.name == "required") return !value.empty();
    if (rule.name == "email") return IsEmailAddress(value);
    if (rule.name == "min") {
      auto n = NumberParam(rule.param);
      return n && static_cast<double>(json::CountCodePoints(value)) >= *n;
    }
    if (rule.name == "max") {
      auto n = NumberParam(rule.param);
      return n && static_cast<double>(json::CountCodePoints(value)) <= *n;
    }
    return false;
  } else if constexpr (std::is_same_v<T, bool>) {
    if (rule.name == "required") return value;
    return false;
  } else if constexpr (std::is_arithmetic_v<T>) {
    if (rule.name == "required") return value != 0;
    if (rule.name == "min") {
      auto n = NumberParam(rule.param);
      return n && static_cast<double>(value) >= *n;
    }
    if (rule.name == "max") {
      auto n = NumberParam(rule.param);
      return n && static_cast<double>(value) <= *n;
    }
    return false;
  } else if constexpr (std::is_same_v<T, util::Time>) {
    if (rule.name == "required") return !value.IsZero();
    return false;
  } else if constexpr (IsList<T>::value) {
    if (rule.name == "required") return true;
    if (rule.name == "min") {
      auto n = NumberParam(rule.param);
      return n && static_cast<double>(value.size()) >= *n;
    }
    if (rule.name == "max") {
      auto n = NumberParam(rule.param);
      return n && static_cast<double>(value.size()) <= *n;
    }
    return false;
  } else {
    static_assert(sizeof(T) == 0, "Passes: unsupported field type");
  }
}

// " (at most N characters)" after a failed "max=N" on a text, " (at most N)"
// on a number or list: the limit a client has to keep to.
std::string UpperLimitNote(const Rule& rule, const util::FieldRef& ref) {
  const bool text = std::holds_alternative<std::string*>(ref) || std::holds_alternative<std::optional<std::string>*>(ref);
  return " (at most " + std::string(rule.param) + (text ? " characters)" : ")");
}

// ---- e-mail syntax ----

bool IsAtext(unsigned char c) {
  if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')) return true;
  return std::string_view("!#$%&'*+-/=?^_`{|}~").find(static_cast<char>(c)) != std::string_view::npos;
}

// Length of the valid non-ASCII UTF-8 sequence at s[i], or 0.
std::size_t NonAscii(std::string_view s, std::size_t i) {
  if (static_cast<unsigned char>(s[i]) < 0x80) return 0;
  char32_t cp;
  return json::DecodeUtf8(s, i, cp);
}

// dot-atom: one or more runs of atext (or non-ASCII letters) joined by single dots.
bool IsDotAtom(std::string_view s) {
  if (s.empty() || s.front() == '.' || s.back() == '.') return false;
  std::size_t i = 0;
  while (i < s.size()) {
    const auto c = static_cast<unsigned char>(s[i]);
    if (c == '.') {
      if (s[i - 1] == '.') return false;
      ++i;
    } else if (IsAtext(c)) {
      ++i;
    } else if (std::size_t n = NonAscii(s, i)) {
      i += n;
    } else {
      return false;
    }
  }
  return true;
}

// quoted-string: '"' then printable characters, blanks and quoted pairs, then '"'.
bool IsQuotedString(std::string_view s) {
  if (s.size() < 3 || s.front() != '"' || s.back() != '"') return false;  // "" is refused
  std::size_t i = 1;
  const std::size_t end = s.size() - 1;
  while (i < end) {
    const auto c = static_cast<unsigned char>(s[i]);
    if (c == '\\') {
      if (i + 1 >= end) return false;
      const auto q = static_cast<unsigned char>(s[i + 1]);
      if (!((q >= 0x20 && q < 0x7F) || q == '\t')) return false;
      i += 2;
    } else if (c == '"') {
      return false;
    } else if ((c >= 0x20 && c < 0x7F) || c == '\t') {
      ++i;
    } else if (std::size_t n = NonAscii(s, i)) {
      i += n;
    } else {
      return false;
    }
  }
  return true;
}

bool IsLabelChar(std::string_view s, std::size_t i, std::size_t& len) {
  const auto c = static_cast<unsigned char>(s[i]);
  if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-') {
    len = 1;
    return true;
  }
  len = NonAscii(s, i);
  return len != 0;
}

bool IsHostName(std::string_view s) {
  if (s.empty()) return false;
  std::size_t start = 0;
  while (true) {
    const std::size_t dot = s.find('.', start);
    const std::string_view label = s.substr(start, dot == std::string_view::npos ? std::string_view::npos : dot - start);
    if (label.empty() || label.front() == '-' || label.back() == '-') return false;
    for (std::size_t i = 0, n; i < label.size(); i += n) {
      if (!IsLabelChar(label, i, n)) return false;
    }
    if (dot == std::string_view::npos) return true;
    start = dot + 1;
  }
}

bool IsAddressLiteral(std::string_view s) {
  if (s.size() < 3 || s.front() != '[' || s.back() != ']') return false;
  std::string inner(s.substr(1, s.size() - 2));
  unsigned char buf[16];
  if (inner.rfind("IPv6:", 0) == 0) return inet_pton(AF_INET6, inner.c_str() + 5, buf) == 1;
  return inet_pton(AF_INET, inner.c_str(), buf) == 1;
}

}  // namespace

bool IsEmailAddress(std::string_view text) {
  std::size_t at;
  if (!text.empty() && text.front() == '"') {
    // The quoted local part may itself hold "@": find its closing quote.
    std::size_t i = 1;
    while (i < text.size() && text[i] != '"') i += text[i] == '\\' ? 2 : 1;
    if (i >= text.size()) return false;
    at = i + 1;
    if (at >= text.size() || text[at] != '@') return false;
    if (!IsQuotedString(text.substr(0, at))) return false;
  } else {
    at = text.find('@');
    if (at == std::string_view::npos || !IsDotAtom(text.substr(0, at))) return false;
  }
  const std::string_view domain = text.substr(at + 1);
  return IsHostName(domain) || IsAddressLiteral(domain);
}

std::optional<std::string> Validate(std::string_view record_name,
                                    const std::vector<BodyField>& fields) {
  std::string out;
  for (const BodyField& field : fields) {
    std::optional<Rule> failed;
    for (const Rule& rule : ParseRules(field.rules ? field.rules : "")) {
      const bool ok = std::visit([&](const auto* p) { return Passes(rule, *p); }, field.ref);
      if (!ok) {
        failed = rule;
        break;
      }
    }
    if (!failed) continue;
    if (!out.empty()) out += '\n';
    out += "Key: '";
    if (!record_name.empty()) {
      out += record_name;
      out += '.';
    }
    out += field.name;
    out += "' Error:Field validation for '";
    out += field.name;
    out += "' failed on the '";
    out += failed->name;
    out += "' tag";
    if (failed->name == "max") out += UpperLimitNote(*failed, field.ref);
  }
  if (out.empty()) return std::nullopt;
  return out;
}

}  // namespace json
