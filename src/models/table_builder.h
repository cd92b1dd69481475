#pragma once
// Builds a record's Table description field by field, in declared order.
#include <deque>

#include "models/table.h"

namespace models {

// The standard header's members: the six soft-deleted records start with it.
struct Model {
  std::uint64_t ID = 0;
  util::Time CreatedAt;
  util::Time UpdatedAt;
  std::optional<util::Time> DeletedAt;
};

template <class R>
class TableBuilder {
 public:
  explicit TableBuilder(const char* table) { t_.name = table; }

  // A column that appears in the JSON form under json_key (nullptr: never written).
  TableBuilder& Col(const char* json_key, const char* column, const char* sql_type,
                    MemberPtr<R> member, unsigned flags = kNone, const char* default_sql = nullptr) {
    t_.columns.push_back(Column<R>{column, sql_type, default_sql, flags, member});
    if (json_key) t_.json.push_back(JsonMember<R>{json_key, static_cast<int>(t_.columns.size() - 1)});
    return *this;
  }

  TableBuilder& Assoc(const char* json_key, void (*write)(const R&, json::Writer&)) {
    t_.json.push_back(JsonMember<R>{json_key, -1, write});
    return *this;
  }

  // id, created_at, updated_at, deleted_at under the keys "ID", "CreatedAt",
  // "UpdatedAt", "DeletedAt", with the deleted_at index.
  TableBuilder& StandardHeader() {
    IdAndTimes("ID", "CreatedAt", "UpdatedAt");
    Col("DeletedAt", "deleted_at", "datetime(3)", MemberPtr<R>(&R::DeletedAt), kSoftDelete);
    return Index(DeletedAtIndexName(), {"deleted_at"}, false);
  }

  // id, created_at, updated_at of a record without soft deletion.
  TableBuilder& IdAndTimes(const char* id_key = "id", const char* created_key = "created_at",
                           const char* updated_key = "updated_at") {
    Col(id_key, "id", "bigint unsigned", MemberPtr<R>(&R::ID), kPrimaryKey | kAutoIncrement);
    Col(created_key, "created_at", "datetime(3)", MemberPtr<R>(&R::CreatedAt), kAutoCreateTime);
    Col(updated_key, "updated_at", "datetime(3)", MemberPtr<R>(&R::UpdatedAt), kAutoUpdateTime);
    return *this;
  }

  TableBuilder& Index(const char* name, std::vector<const char*> columns, bool unique) {
    t_.indexes.push_back(IndexDesc{name, std::move(columns), unique, false});
    return *this;
  }
  TableBuilder& UniqueConstraint(const char* name, const char* column) {
    t_.indexes.push_back(IndexDesc{name, {column}, true, true});
    return *this;
  }
  TableBuilder& ForeignKey(const char* name, const char* column, const char* references) {
    t_.foreign_keys.push_back(ForeignKeyDesc{name, column, references});
    return *this;
  }

  Table<R> Build() { return std::move(t_); }

 private:
  const char* DeletedAtIndexName() {
    names_.push_back(std::string("idx_") + t_.name + "_deleted_at");
    return names_.back().c_str();
  }
  Table<R> t_;
  // Derived names must outlive the description: keep them for the process.
  static inline std::deque<std::string> names_;
};

}  // namespace models
