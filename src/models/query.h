#pragma once
// What a read, update or delete selects: conditions with bound values, an
// optional join, order, limit and offset.
#include <cstdint>
#include <string>
#include <vector>

#include "db/value.h"

namespace models {

struct Query {
  std::vector<std::string> conditions;  // SQL with "?" placeholders, joined by AND
  std::vector<db::Value> args;          // bound in placeholder order
  std::string join;                     // e.g. "LEFT JOIN users ON events.user_id = users.id"
  std::string order;                    // e.g. "created_at DESC"
  std::int64_t limit = -1;              // negative: no limit
  std::int64_t offset = 0;              // zero: no offset
  bool lock = false;                    // FOR UPDATE: rows stay locked until the transaction ends

  Query& Where(std::string condition, std::vector<db::Value> values = {}) {
    conditions.push_back(std::move(condition));
    for (auto& v : values) args.push_back(std::move(v));
    return *this;
  }
  Query& Join(std::string text) { join = std::move(text); return *this; }
  Query& Order(std::string text) { order = std::move(text); return *this; }
  Query& Limit(std::int64_t n) { limit = n; return *this; }
  Query& Offset(std::int64_t n) { offset = n; return *this; }
  Query& ForUpdate() { lock = true; return *this; }
};

}  // namespace models
