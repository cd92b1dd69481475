#pragma once
// Organizer quotas: the organizer's own record, and the administrators'
// limit change and reset.
#include "web/context.h"

namespace controllers {

void GetMyQuota(web::Context& c);            // GET /api/organizer/quota
void UpdateOrganizerQuota(web::Context& c);  // PUT /api/admin/organizers/:id/quota
void ResetOrganizerQuota(web::Context& c);   // PUT /api/admin/organizers/:id/quota/reset

}  // namespace controllers
