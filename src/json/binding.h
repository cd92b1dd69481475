#pragma once
// Reading a request body into a body record, and validating it.
//
// A body record lists its fields in declared order: the field's name (used in
// validation texts), its JSON key, where to store the value, and its rules
// ("required", "email", "min=N", "max=N", comma-separated, applied left to
// right; a text's length counts characters).
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "util/field_ref.h"

namespace json {

struct BodyField {
  const char* name;   // e.g. "Email"
  const char* key;    // e.g. "email"
  util::FieldRef ref;
  const char* rules;  // e.g. "required,email"; "" for none
};

// Reads the first JSON value of body into the fields. Keys match exactly, or
// else case-insensitively; unknown members are ignored; null or absent leave
// the zero value. Returns the error text on failure: "EOF" for an empty (or
// blank) body, "unexpected EOF" for a truncated one, else a one-line parser
// or type description.
std::optional<std::string> BindJson(std::string_view body, const std::vector<BodyField>& fields);
// The same, naming the record in type-mismatch texts ("... into value of type
// RegisterInput", "... into field RegisterInput.email ..."); "" for nameless.
std::optional<std::string> BindJson(std::string_view body, std::string_view record_name,
                                    const std::vector<BodyField>& fields);

// Validates fields in order; each failing field adds the line
// "Key: '<Record>.<Field>' Error:Field validation for '<Field>' failed on the '<rule>' tag"
// (just "<Field>" in the key part when record_name is empty), followed by
// " (at most N characters)" (" (at most N)" for numbers and lists) when the
// rule was "max=N". Lines are joined
// by "\n". Returns nullopt when every field passes.
std::optional<std::string> Validate(std::string_view record_name, const std::vector<BodyField>& fields);

// The "email" rule: a single bare address, local part "@" domain. The local
// part is a dot-atom (letters, digits, !#$%&'*+-/=?^_`{|}~ and non-ASCII
// UTF-8, dot-separated) or a quoted string; the domain is dot-separated labels
// of letters, digits and inner hyphens (non-ASCII UTF-8 allowed), or an
// address literal "[1.2.3.4]" / "[IPv6:...]". No display name, angle brackets
// or surrounding blanks; no length limits.
bool IsEmailAddress(std::string_view text);

// Both steps; the first failure's text.
std::optional<std::string> BindAndValidate(std::string_view body, std::string_view record_name,
                                           const std::vector<BodyField>& fields);

}  // namespace json
