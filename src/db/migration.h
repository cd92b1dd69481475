#pragma once
// Brings tables up to their wanted shape: creates what is missing (tables,
// columns, indexes, keys), alters columns whose definition differs, and never
// drops anything.
#include <optional>
#include <vector>

#include "db/connection.h"
#include "db/schema.h"

namespace db {

// The first failure, or nullopt when every table is current.
std::optional<Error> MigrateTables(Connection& conn, const std::vector<TableSchema>& tables);

// The column definition as written in CREATE TABLE / ALTER TABLE.
std::string ColumnDefinition(const ColumnSchema& c);
std::string CreateTableStatement(const TableSchema& t);

}  // namespace db
