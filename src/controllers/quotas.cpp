#include "controllers/quotas.h"

#include "config/database.h"
#include "models/json_form.h"
#include "models/quota_queries.h"
#include "json/binding.h"
#include "web/path_id.h"

namespace controllers {

void GetMyQuota(web::Context& c) {
  if (!c.identity) return c.Error(401, "User not authenticated");
  models::Store store = config::Store();
  auto quota = models::FindQuota(store, c.identity->user_id);
  if (!quota.ok()) return c.Error(404, "Quota not found");
  c.JSON(200, models::ToJson(*quota));
}

void UpdateOrganizerQuota(web::Context& c) {
  std::optional<std::uint32_t> id = web::ParseID(c.Param("id"));
  if (!id) return c.Error(400, "Invalid organizer ID");

  std::int64_t monthly_limit = 0;
  if (auto invalid = json::BindAndValidate(c.Body(), "", {{"MonthlyLimit", "monthly_limit", &monthly_limit, "required,min=1"}})) {
    return c.Error(400, *invalid);
  }

  // The user is not checked: an id without an account fails on the users
  // reference at the insert.
  models::Store store = config::Store();
  auto quota = models::FindQuota(store, *id);
  if (quota.ok()) {
    auto updated = models::SetQuotaLimit(store, *quota, monthly_limit);
    if (!updated.ok() && updated.error().NotFound()) return c.Error(404, "Quota not found");
    if (!updated.ok()) return c.Error(500, "Failed to update quota");
    return c.JSON(200, models::ToJson(*quota));
  }

  auto created = models::CreateQuota(store, *id, monthly_limit, util::Time::Now());
  if (!created.ok()) return c.Error(500, "Failed to create quota");
  c.JSON(200, models::ToJson(*created));
}

void ResetOrganizerQuota(web::Context& c) {
  std::optional<std::uint32_t> id = web::ParseID(c.Param("id"));
  if (!id) return c.Error(400, "Invalid organizer ID");

  models::Store store = config::Store();
  auto quota = models::FindQuota(store, *id);
  if (!quota.ok()) return c.Error(404, "Quota not found");

  auto restarted = models::RestartQuotaPeriod(store, *quota, util::Time::Now());
  if (!restarted.ok() && restarted.error().NotFound()) return c.Error(404, "Quota not found");
  if (!restarted.ok()) return c.Error(500, "Failed to reset quota");
  c.JSON(200, models::ToJson(*quota));
}

}  // namespace controllers
