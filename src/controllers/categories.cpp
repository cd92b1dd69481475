#include "controllers/categories.h"

#include <string>

#include "config/database.h"
#include "models/category.h"
#include "models/json_form.h"
#include "json/binding.h"

namespace controllers {

namespace {

constexpr const char* kDefaultColor = "#1976d2";

struct CategoryInput {
  std::string Name, Description, Color;
};

std::optional<std::string> ReadCategoryInput(const std::string& body, CategoryInput& input) {
  return json::BindAndValidate(body, "CategoryInput",
                              {{"Name", "name", &input.Name, "required,max=191"},
                               {"Description", "description", &input.Description, ""},
                               {"Color", "color", &input.Color, "max=191"}});
}

}  // namespace

void GetCategories(web::Context& c) {
  auto categories = config::Store().Find<models::Category>();
  if (!categories.ok()) return c.Error(500, "Failed to fetch categories");
  c.JSON(200, models::ToJson(*categories));
}

void CreateCategory(web::Context& c) {
  CategoryInput input;
  if (auto invalid = ReadCategoryInput(c.Body(), input)) return c.Error(400, *invalid);

  // A failing lookup counts as "name free": the unique key still refuses a
  // duplicate at the insert.
  models::Store store = config::Store();
  if (store.First<models::Category>(models::Query().Where("name = ?", {input.Name})).ok()) {
    return c.Error(409, "Category name already exists");
  }

  models::Category category;
  category.Name = input.Name;
  category.Description = input.Description;
  category.Color = input.Color.empty() ? kDefaultColor : input.Color;
  if (!store.Create(category).ok()) return c.Error(500, "Failed to create category");

  c.JSON(201, models::ToJson(category));
}

void UpdateCategory(web::Context& c) {
  models::Store store = config::Store();
  auto category = store.FirstByKey<models::Category>(c.Param("id"));
  if (!category.ok()) return c.Error(404, "Category not found");

  CategoryInput input;
  if (auto invalid = ReadCategoryInput(c.Body(), input)) return c.Error(400, *invalid);

  if (input.Name != category->Name) {
    models::Query taken;
    taken.Where("name = ? AND id != ?", {input.Name, category->ID});
    if (store.First<models::Category>(taken).ok()) return c.Error(409, "Category name already exists");
  }

  category->Name = input.Name;
  category->Description = input.Description;
  if (!input.Color.empty()) category->Color = input.Color;
  if (auto saved = store.SaveColumns(*category, {"name", "description", "color"}); !saved.ok()) {
    if (saved.error().NotFound()) return c.Error(404, "Category not found");
    return c.Error(500, "Failed to update category");
  }

  c.JSON(200, models::ToJson(*category));
}

void DeleteCategory(web::Context& c) {
  models::Store store = config::Store();
  auto category = store.FirstByKey<models::Category>(c.Param("id"));
  if (!category.ok()) return c.Error(404, "Category not found");

  if (!store.Delete<models::Category>({}, category->ID).ok()) return c.Error(500, "Failed to delete category");
  c.Message(200, "Category deleted successfully");
}

}  // namespace controllers
