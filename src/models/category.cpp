/*
 * Describes how Category maps to its table. The description is built on the first call and shared
 * by later ones; names are unique there.
 */
#include "models/category.h"

namespace models {

const Table<Category>& Category::Describe() {
  static const Table<Category> table = TableBuilder<Category>("categories")
      .StandardHeader()
      .Col("name", "name", "varchar(191)", &Category::Name, kNotNull)
      .Col("description", "description", "longtext", &Category::Description)
      .Col("color", "color", "varchar(191)", &Category::Color, kNone, "'#1976d2'")
      .UniqueConstraint("uni_categories_name", "name")
      .Build();
  return table;
}

}  // namespace models
