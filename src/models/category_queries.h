#pragma once
// The writes of categories. A category's name is unique among the live
// ones: each write checks it first to answer early, and the unique key still
// refuses a duplicate that a concurrent write makes in between.
#include <optional>
#include <string>
#include <string_view>

#include "models/category.h"
#include "models/store.h"

namespace models {

// The fields a client sets; an empty color leaves the color as it is (a new
// category's is kDefaultCategoryColor).
struct CategoryFields {
  std::string Name, Description, Color;
};

inline constexpr const char* kDefaultCategoryColor = "#1976d2";

enum class CategoryOutcome { Written, NotFound, NotWritten, NameTaken, Failed };

// Inserts a category with the fields, filling category, unless a live one
// has the name (NameTaken). A failing lookup counts as "name free".
CategoryOutcome CreateCategory(Store& store, const CategoryFields& fields, Category& category);

// Writes the fields onto the live category whose key is the path text,
// filling category with it as written; a name held by another live category
// refuses. With no fields (they did not read), only the lookup runs:
// NotFound, or else NotWritten.
CategoryOutcome UpdateCategory(Store& store, std::string_view key, const std::optional<CategoryFields>& fields,
                               Category& category);

// Soft-deletes the live category whose key is the path text.
CategoryOutcome DeleteCategory(Store& store, std::string_view key);

}  // namespace models
