#pragma once
// A table's wanted shape, as the migration sees it.
#include <string>
#include <vector>

namespace db {

struct ColumnSchema {
  std::string name;
  std::string sql_type;     // "bigint unsigned", "varchar(191)", "boolean", ...
  std::string default_sql;  // "" for no DEFAULT clause
  bool not_null = false;
  bool primary_key = false;
  bool auto_increment = false;
};

struct IndexSchema {
  std::string name;
  std::vector<std::string> columns;
  bool unique = false;
  bool constraint = false;  // a named UNIQUE constraint
};

struct ForeignKeySchema {
  std::string name;
  std::string column;
  std::string references;  // table; the referenced column is `id`
};

struct TableSchema {
  std::string name;
  std::vector<ColumnSchema> columns;
  std::vector<IndexSchema> indexes;
  std::vector<ForeignKeySchema> foreign_keys;
};

}  // namespace db
