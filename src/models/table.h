#pragma once
// The one description of a stored record: its table, its fields in declared
// order (columns and associations), its keys. The migration, the row mapper,
// the insert defaults and the JSON form are all driven by it.
#include <cstdint>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "json/writer.h"
#include "util/time.h"

namespace models {

template <class R>
using MemberPtr = std::variant<std::uint64_t R::*, std::int64_t R::*, double R::*, bool R::*,
                               std::string R::*, util::Time R::*,
                               std::optional<std::uint64_t> R::*,
                               std::optional<std::string> R::*,
                               std::optional<util::Time> R::*>;

enum ColumnFlag : unsigned {
  kNone = 0,
  kPrimaryKey = 1,
  kAutoIncrement = 2,
  kNotNull = 4,
  kAutoCreateTime = 8,   // set to now on insert when zero
  kAutoUpdateTime = 16,  // set to now on insert when zero and on every save and update
  kSoftDelete = 32,      // the soft-delete marker
};

template <class R>
struct Column {
  const char* name;       // column name
  const char* sql_type;   // e.g. "bigint unsigned", "varchar(191)", "datetime(3)"
  const char* default_sql;  // literal of the DEFAULT clause, or nullptr for none
  unsigned flags;
  MemberPtr<R> member;
};

// One member of the JSON form: a column, or an association written by a
// function of its own.
template <class R>
struct JsonMember {
  const char* key;
  int column = -1;  // index into columns, or -1 for an association
  void (*write)(const R&, json::Writer&) = nullptr;
};

struct IndexDesc {
  const char* name;
  std::vector<const char*> columns;
  bool unique;
  bool constraint;  // a named UNIQUE constraint rather than an index
};

struct ForeignKeyDesc {
  const char* name;
  const char* column;
  const char* references;  // referenced table; always its `id`
};

template <class R>
struct Table {
  const char* name;
  std::vector<Column<R>> columns;
  std::vector<JsonMember<R>> json;
  std::vector<IndexDesc> indexes;
  std::vector<ForeignKeyDesc> foreign_keys;

  int ColumnIndex(std::string_view column) const {
    for (std::size_t i = 0; i < columns.size(); ++i)
      if (column == columns[i].name) return static_cast<int>(i);
    return -1;
  }
  // The soft-delete marker's column, or nullptr for a record that is
  // deleted for good.
  const Column<R>* SoftDeleteColumn() const {
    for (const auto& c : columns)
      if (c.flags & kSoftDelete) return &c;
    return nullptr;
  }
  bool SoftDeleted() const { return SoftDeleteColumn() != nullptr; }
  const Column<R>& PrimaryKey() const { return columns.front(); }
};

}  // namespace models
