/*
 * Builds the summary as a fresh JSON object, copying exactly four fields from the user.
 */
#include "controllers/user_summary.h"

namespace controllers {

json::Object UserSummary(const models::User& user) {
  return json::Object()
      .Set("email", user.Email)
      .Set("id", user.ID)
      .Set("name", user.Name)
      .Set("role", user.Role);
}

}  // namespace controllers
