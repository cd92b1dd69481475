#pragma once
#include <optional>
#include <vector>

#include "db/connection.h"
#include "db/schema.h"

namespace models {

// The wanted shape of all ten tables, in the order they are brought up to date
// (each table after the tables it references).
std::vector<db::TableSchema> AllTableSchemas();

// Brings the ten tables up to date; the first failure, if any.
std::optional<db::Error> AutoMigrate(db::Connection& conn);

}  // namespace models
