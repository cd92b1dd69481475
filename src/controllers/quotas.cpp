/*
 * Shows organizers their own quota and lets administrators change a limit or reset the counting.
 * The caller's own record is found through the login identity, the administrators' target through
 * the path id. Both changes are made in models, which report an outcome and fill in the record
 * that is sent back.
 */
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
  // The user id comes from the identity, not from the request, so callers can read only their own
  // record.
  auto quota = models::FindQuota(store, c.identity->user_id);
  if (!quota.ok()) return c.Error(404, "Quota not found");
  c.JSON(200, models::ToJson(*quota));
}

void UpdateOrganizerQuota(web::Context& c) {
  std::optional<std::uint32_t> id = web::ParseID(c.Param("id"));
  if (!id) return c.Error(400, "Invalid organizer ID");

  std::int64_t monthly_limit = 0;
  // The rule sets a minimum of 1, so a limit of 0 or -5 is answered with 400 before the store is
  // used.
  if (auto invalid = json::BindAndValidate(c.Body(), "", {{"MonthlyLimit", "monthly_limit", &monthly_limit, "required,min=1"}})) {
    return c.Error(400, *invalid);
  }

  models::OrganizerQuota quota;
  models::Store store = config::Store();
  switch (models::SetOrCreateQuota(store, *id, monthly_limit, quota)) {
    case models::QuotaLimitOutcome::QuotaGone:
      return c.Error(404, "Quota not found");
    case models::QuotaLimitOutcome::UpdateFailed:
      return c.Error(500, "Failed to update quota");
    case models::QuotaLimitOutcome::CreateFailed:
      return c.Error(500, "Failed to create quota");
    // The answer does not tell whether the record already existed or was created by this call.
    case models::QuotaLimitOutcome::Updated:
    case models::QuotaLimitOutcome::Created:
      return c.JSON(200, models::ToJson(quota));
  }
}

void ResetOrganizerQuota(web::Context& c) {
  std::optional<std::uint32_t> id = web::ParseID(c.Param("id"));
  if (!id) return c.Error(400, "Invalid organizer ID");

  models::OrganizerQuota quota;
  models::Store store = config::Store();
  // The current time is passed in, so the reset works from one instant chosen here.
  switch (models::ResetQuota(store, *id, util::Time::Now(), quota)) {
    case models::QuotaResetOutcome::NotFound:
      return c.Error(404, "Quota not found");
    case models::QuotaResetOutcome::Failed:
      return c.Error(500, "Failed to reset quota");
    case models::QuotaResetOutcome::Reset:
      return c.JSON(200, models::ToJson(quota));
  }
}

}  // namespace controllers
