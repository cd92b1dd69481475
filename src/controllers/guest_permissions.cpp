/*
 * Lists and replaces the guest permission rows of the user named in the path. Writing binds the
 * body first but hands the result, good or bad, to models::ReplaceGuestPages, whose outcome then
 * picks the answer.
 */
#include "controllers/guest_permissions.h"

#include <string>
#include <vector>

#include "config/database.h"
#include "models/guest_permission.h"
#include "models/guest_permission_queries.h"
#include "models/json_form.h"
#include "models/user.h"
#include "json/binding.h"

namespace controllers {

void GetGuestPermissions(web::Context& c) {
  // The path text is compared as given; whether the user exists is not asked.
  models::Query of_user;
  of_user.Where("user_id = ?", {std::string(c.Param("id"))});
  auto rows = config::Store().Find<models::GuestPermission>(of_user);
  if (!rows.ok()) return c.Error(500, "Failed to fetch permissions");
  c.JSON(200, models::ToJson(*rows));
}

void SetGuestPermissions(web::Context& c) {
  // A missing user answers 404 whatever the body holds.
  struct SetGuestPermissionsInput {
    // Stays nullopt until the binding fills it, so an absent list can be told from an empty one.
    std::optional<std::vector<std::string>> Pages;
  } input;
  std::optional<std::string> invalid = json::BindAndValidate(c.Body(), "SetGuestPermissionsInput",
                                                            {{"Pages", "pages", &input.Pages, "required"}});

  models::Store store = config::Store();
  // A rejected body goes in as nullopt, even if some pages were bound before the error.
  switch (models::ReplaceGuestPages(store, c.Param("id"), invalid ? std::nullopt : input.Pages)) {
    case models::PagesOutcome::UserNotFound:
      return c.Error(404, "User not found");
    case models::PagesOutcome::NotWritten:
      // The error text exists only if the binding failed, so NotWritten must be reported only for
      // a nullopt list.
      return c.Error(400, *invalid);
    case models::PagesOutcome::Failed:
      return c.Error(500, "Failed to update permissions");
    case models::PagesOutcome::Replaced:
      return c.JSON(200, json::Object().Set("message", "Permissions updated").Set("pages", *input.Pages).Render());
  }
}

}  // namespace controllers
