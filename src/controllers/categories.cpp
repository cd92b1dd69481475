/*
 * Lists, creates, updates and deletes categories, turning the outcome of each models call into a
 * status and a JSON answer. Creating and updating share one set of input rules but apply them at
 * different moments: creation stops at a bad body, while an update first lets the store look for
 * the category. The switches name the outcomes without a default, so a new one has to be placed in
 * each by hand.
 */
#include "controllers/categories.h"

#include <string>

#include "config/database.h"
#include "models/category.h"
#include "models/category_queries.h"
#include "models/json_form.h"
#include "json/binding.h"

namespace controllers {

namespace {

// Returns nothing when the body is valid, otherwise the text for the 400 answer. Description has
// no rule, so it may be missing or of any length; name and color stop at 191.
std::optional<std::string> ReadCategoryInput(const std::string& body, models::CategoryFields& input) {
  return json::BindAndValidate(body, "CategoryInput",
                              {{"Name", "name", &input.Name, "required,max=191"},
                               {"Description", "description", &input.Description, ""},
                               {"Color", "color", &input.Color, "max=191"}});
}

}  // namespace

void GetCategories(web::Context& c) {
  // Without a query no condition is applied, so this asks for the whole table.
  auto categories = config::Store().Find<models::Category>();
  if (!categories.ok()) return c.Error(500, "Failed to fetch categories");
  c.JSON(200, models::ToJson(*categories));
}

void CreateCategory(web::Context& c) {
  models::CategoryFields input;
  if (auto invalid = ReadCategoryInput(c.Body(), input)) return c.Error(400, *invalid);

  models::Category category;
  models::Store store = config::Store();
  switch (models::CreateCategory(store, input, category)) {
    case models::CategoryOutcome::NameTaken:
      return c.Error(409, "Category name already exists");
    case models::CategoryOutcome::Written:
      return c.JSON(201, models::ToJson(category));
    case models::CategoryOutcome::NotFound:
    case models::CategoryOutcome::NotWritten:
    case models::CategoryOutcome::Failed:
      return c.Error(500, "Failed to create category");
  }
}

void UpdateCategory(web::Context& c) {
  // A missing category answers 404 whatever the body holds.
  models::CategoryFields input;
  // The error is kept rather than answered here, because the lookup has to come first.
  std::optional<std::string> invalid = ReadCategoryInput(c.Body(), input);

  models::Category category;
  models::Store store = config::Store();
  // A bad body is passed on as no fields at all. With an unknown id the result is NotFound and
  // 404; with a known id it is NotWritten and 400.
  switch (models::UpdateCategory(store, c.Param("id"), invalid ? std::nullopt : std::optional(input), category)) {
    case models::CategoryOutcome::NotFound:
      return c.Error(404, "Category not found");
    case models::CategoryOutcome::NotWritten:
      // Dereferencing relies on UpdateCategory reporting NotWritten only when it was given no
      // fields, since only then does invalid hold a text.
      return c.Error(400, *invalid);
    case models::CategoryOutcome::NameTaken:
      return c.Error(409, "Category name already exists");
    case models::CategoryOutcome::Failed:
      return c.Error(500, "Failed to update category");
    case models::CategoryOutcome::Written:
      return c.JSON(200, models::ToJson(category));
  }
}

void DeleteCategory(web::Context& c) {
  models::Store store = config::Store();
  switch (models::DeleteCategory(store, c.Param("id"))) {
    case models::CategoryOutcome::NotFound:
      return c.Error(404, "Category not found");
    case models::CategoryOutcome::Written:
      return c.Message(200, "Category deleted successfully");
    // These share the 500 answer with a plain failure, as a delete has no fields to refuse and no
    // name to clash.
    case models::CategoryOutcome::NotWritten:
    case models::CategoryOutcome::NameTaken:
    case models::CategoryOutcome::Failed:
      return c.Error(500, "Failed to delete category");
  }
}

}  // namespace controllers
