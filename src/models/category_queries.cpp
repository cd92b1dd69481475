/*
 * Creates, updates and deletes categories, turning store results into a CategoryOutcome. Both
 * writing paths check the name before they store anything, and update and delete first load the
 * row by key.
 */
#include "models/category_queries.h"

namespace models {

namespace {

// An other_than of 0 excludes no row, as for a new category; an update passes its own id so that
// its row does not count.
bool NameTaken(Store& store, const std::string& name, std::uint64_t other_than) {
  Query taken;
  taken.Where("name = ?", {name});
  if (other_than != 0) taken.Where("id != ?", {other_than});
  return store.First<Category>(taken).ok();
}

}  // namespace

CategoryOutcome CreateCategory(Store& store, const CategoryFields& fields, Category& category) {
  if (NameTaken(store, fields.Name, 0)) return CategoryOutcome::NameTaken;
  // Clears whatever the caller's object held, its id included.
  category = Category{};
  category.Name = fields.Name;
  category.Description = fields.Description;
  category.Color = fields.Color.empty() ? kDefaultCategoryColor : fields.Color;
  return store.Create(category).ok() ? CategoryOutcome::Written : CategoryOutcome::Failed;
}

CategoryOutcome UpdateCategory(Store& store, std::string_view key, const std::optional<CategoryFields>& fields,
                               Category& category) {
  auto found = store.FirstByKey<Category>(key);
  if (!found.ok()) return CategoryOutcome::NotFound;
  // Checked after the lookup, so an unknown key gives NotFound even without fields.
  if (!fields) return CategoryOutcome::NotWritten;
  category = std::move(*found);
  // An unchanged name skips the query.
  if (fields->Name != category.Name && NameTaken(store, fields->Name, category.ID)) return CategoryOutcome::NameTaken;

  category.Name = fields->Name;
  category.Description = fields->Description;
  // An empty color keeps the stored one, whereas creating falls back to the default.
  if (!fields->Color.empty()) category.Color = fields->Color;
  if (auto saved = store.SaveColumns(category, {"name", "description", "color"}); !saved.ok()) {
    // NotFound here means the row went away after it was loaded.
    return saved.error().NotFound() ? CategoryOutcome::NotFound : CategoryOutcome::Failed;
  }
  return CategoryOutcome::Written;
}

CategoryOutcome DeleteCategory(Store& store, std::string_view key) {
  auto found = store.FirstByKey<Category>(key);
  if (!found.ok()) return CategoryOutcome::NotFound;
  return store.Delete<Category>({}, found->ID).ok() ? CategoryOutcome::Written : CategoryOutcome::Failed;
}

}  // namespace models
