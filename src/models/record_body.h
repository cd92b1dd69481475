#pragma once
// A stored record read as a request body: every member of its JSON form
// (associations aside) becomes a body field under its JSON key, so a body
// carrying a stored record's JSON form reads back into that record.
#include <string>
#include <vector>

#include "models/table.h"
#include "web/body.h"

namespace models {

template <class R>
std::vector<web::BodyField> BodyFieldsOf(R& record) {
  const Table<R>& table = R::Describe();
  std::vector<web::BodyField> fields;
  fields.reserve(table.json.size());
  for (const JsonMember<R>& m : table.json) {
    if (m.column < 0) continue;
    util::FieldRef ref = std::visit([&](auto ptr) -> util::FieldRef { return &(record.*ptr); }, table.columns[m.column].member);
    fields.push_back(web::BodyField{m.key, m.key, ref, ""});
  }
  return fields;
}

}  // namespace models
