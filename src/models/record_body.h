#pragma once
// A stored record read as a request body: every member of its JSON form
// (associations aside) becomes a body field under its JSON key, so a body
// carrying a stored record's JSON form reads back into that record. A text
// field of a column with a length limit carries that limit as its rule.
#include <string>
#include <string_view>
#include <vector>

#include "models/table.h"
#include "json/binding.h"

namespace models {

// The rule that keeps a text within its column, "" for a column without a
// length limit. Every limited text column of the schema is varchar(191).
inline const char* LengthRule(std::string_view sql_type) {
  return std::string_view(sql_type) == "varchar(191)" ? "max=191" : "";
}

template <class R>
std::vector<json::BodyField> BodyFieldsOf(R& record) {
  const Table<R>& table = R::Describe();
  std::vector<json::BodyField> fields;
  fields.reserve(table.json.size());
  for (const JsonMember<R>& m : table.json) {
    if (m.column < 0) continue;
    util::FieldRef ref = std::visit([&](auto ptr) -> util::FieldRef { return &(record.*ptr); }, table.columns[m.column].member);
    fields.push_back(json::BodyField{m.key, m.key, ref, LengthRule(table.columns[m.column].sql_type)});
  }
  return fields;
}

}  // namespace models
